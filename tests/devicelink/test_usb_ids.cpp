/*
 * Tests the process-wide USB id tables: a vendor array and a product array ended by a zero and
 * read side by side, so index i of both forms one allowed pair. netcom_usb_ids_match accepts a
 * vendor and product only as such a pair. The selector functions replace the tables with narrower
 * sets, and netcom_usb_set_id_tables installs any two arrays. The fixture puts back the original
 * table pointers after each test, so the order of tests does not matter.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "netcom_usb_ids.h"

namespace {

using Pair = std::pair<uint16_t, uint16_t>;

// Walks both tables in step and stops at the first zero in either, the same end that
// UnequalTablesEndWithTheShorter expects from matching.
std::vector<Pair> currentPairs() {
  std::vector<Pair> pairs;
  for (int i = 0; netcom_usb_vendor_ids[i] && netcom_usb_product_ids[i]; ++i)
    pairs.emplace_back(netcom_usb_vendor_ids[i], netcom_usb_product_ids[i]);
  return pairs;
}

// Every test leaves the process-wide tables as it found them.
class UsbIds : public ::testing::Test {
 protected:
  // Saves the pointers, not the contents, which is what selectors and set_id_tables change.
  void SetUp() override {
    vendors_ = netcom_usb_vendor_ids;
    products_ = netcom_usb_product_ids;
  }
  void TearDown() override { netcom_usb_set_id_tables(vendors_, products_); }

 private:
  const uint16_t *vendors_ = nullptr;
  const uint16_t *products_ = nullptr;
};

TEST_F(UsbIds, DefaultPairListsEveryProductInOrder) {
  const std::vector<Pair> expected = {
      {0x7E51, 0x0001}, {0x7E51, 0x0002}, {0x7E51, 0x0003}, {0x7E51, 0x0004}, {0x7E51, 0x0005}, {0x7E51, 0x0006},
      {0x7E51, 0x0008}, {0x7E51, 0x0007}, {0x7E51, 0x0009}, {0x7E51, 0x000A}, {0x7E51, 0x000B}, {0x7E51, 0x000C},
      {0x7E51, 0x000D}, {0x7E51, 0x000E}, {0x7E51, 0x000F}, {0x7E51, 0x0010}, {0x6C3B, 0x0059}, {0x7E51, 0x0011}};
  // Vector equality also checks order, so the expected list keeps the table's order, including
  // 0x0008 before 0x0007.
  EXPECT_EQ(currentPairs(), expected);
  for (const Pair &p : expected) EXPECT_EQ(netcom_usb_ids_match(p.first, p.second), 1);
  // Vendor and product must match as a pair, not each somewhere in its table.
  EXPECT_EQ(netcom_usb_ids_match(0x6C3B, 0x0001), 0);
  EXPECT_EQ(netcom_usb_ids_match(0x7E51, 0x0059), 0);
  // A product past the list is refused, and so is the zero pair that ends the tables.
  EXPECT_EQ(netcom_usb_ids_match(0x7E51, 0x0012), 0);
  EXPECT_EQ(netcom_usb_ids_match(0, 0), 0);
}

TEST_F(UsbIds, SelectorsNarrowToTheirPairs) {
  struct Case {
    const char *name;
    void (*select)();
    std::vector<Pair> pairs;
  };
  const Case cases[] = {
      {"installer", netcom_usb_select_installer_ids, {{0x7E51, 0x0002}}},
      {"0001", netcom_usb_select_p0001_ids, {{0x7E51, 0x0001}}},
      {"0001+0009", netcom_usb_select_p0001_p0009_ids, {{0x7E51, 0x0001}, {0x7E51, 0x0009}}},
      {"0003+0006", netcom_usb_select_p0003_p0006_ids, {{0x7E51, 0x0003}, {0x7E51, 0x0006}}},
      {"0004", netcom_usb_select_p0004_ids, {{0x7E51, 0x0004}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each selector replaces the previous selection rather than narrowing it further. 0x0005 is
    // outside every selection, and the second vendor's pair too.
    c.select();
    EXPECT_EQ(currentPairs(), c.pairs);
    EXPECT_EQ(netcom_usb_ids_match(0x7E51, 0x0005), 0);
    EXPECT_EQ(netcom_usb_ids_match(0x6C3B, 0x0059), 0);
  }
}

TEST_F(UsbIds, UnequalTablesEndWithTheShorter) {
  const uint16_t vendors[] = {0x1111, 0x2222, 0};
  const uint16_t products[] = {0x0A0A, 0x0B0B, 0x0C0C, 0};
  netcom_usb_set_id_tables(vendors, products);
  // 0x2222 and 0x0B0B share index 1.
  EXPECT_EQ(netcom_usb_ids_match(0x2222, 0x0B0B), 1);
  // 0x0C0C has no vendor at index 2, because the vendor table ends there.
  EXPECT_EQ(netcom_usb_ids_match(0x0000, 0x0C0C), 0);

  const uint16_t shortProducts[] = {0x0A0A, 0};
  netcom_usb_set_id_tables(vendors, shortProducts);
  EXPECT_EQ(netcom_usb_ids_match(0x1111, 0x0A0A), 1);
  // The product table now ends at index 1, so 0x2222 has no partner.
  EXPECT_EQ(netcom_usb_ids_match(0x2222, 0x0000), 0);

  const uint16_t empty[] = {0};
  // A vendor table that is only its terminator matches nothing, however long the product table is.
  netcom_usb_set_id_tables(empty, products);
  EXPECT_EQ(netcom_usb_ids_match(0x1111, 0x0A0A), 0);
}

}  // namespace
