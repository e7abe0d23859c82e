/*
 * Holds the vendor and product id tables that the HID transport matches devices against: a default
 * pair covering every product, narrower pairs, and the current pair of pointers that the select
 * functions swap. Matching walks the current vendor and product tables in step and stops at the
 * first 0 in either. The tables are pointed to, never copied.
 */
#include "netcom_usb_ids.h"

namespace {

constexpr uint16_t kMakerVendor = 0x7E51;
constexpr uint16_t kPartnerVendor = 0x6C3B;

// Every product of the maker; the order is the order in which devices are matched.
const uint16_t kDefaultVendors[] = {kMakerVendor,
                                    kMakerVendor,
                                    kMakerVendor,
                                    kMakerVendor,
                                    kMakerVendor,
                                    kMakerVendor,
                                    kMakerVendor,
                                    kMakerVendor,
                                    kMakerVendor,
                                    kMakerVendor,
                                    kMakerVendor,
                                    kMakerVendor,
                                    kMakerVendor,
                                    kMakerVendor,
                                    kMakerVendor,
                                    kMakerVendor,
                                    kPartnerVendor,
                                    kMakerVendor,
                                    0};
// Entry i pairs with entry i of kDefaultVendors; the single partner-vendor entry sits at index 16
// with 0x0059, so adding or removing an entry in only one table shifts every later pair.
const uint16_t kDefaultProducts[] = {0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0008, 0x0007, 0x0009, 0x000A,
                                     0x000B, 0x000C, 0x000D, 0x000E, 0x000F, 0x0010, 0x0059, 0x0011, 0};
// Equal sizes prove equal counts only, not that each pair is right.
static_assert(sizeof kDefaultVendors == sizeof kDefaultProducts, "default tables pair up");

const uint16_t kOneVendor[] = {kMakerVendor, 0};
// Two vendor entries so that both products of a two-product table have a partner; with one, the
// walk would stop after the first product.
const uint16_t kTwoVendors[] = {kMakerVendor, kMakerVendor, 0};

const uint16_t kInstallerProducts[] = {0x0002, 0};
const uint16_t kP0001Products[] = {0x0001, 0};
const uint16_t kP0001P0009Products[] = {0x0001, 0x0009, 0};
const uint16_t kP0003P0006Products[] = {0x0003, 0x0006, 0};
const uint16_t kP0004Products[] = {0x0004, 0};

}  // namespace

const uint16_t *netcom_usb_vendor_ids = kDefaultVendors;
const uint16_t *netcom_usb_product_ids = kDefaultProducts;

// Either pointer may be null; netcom_usb_ids_match then accepts nothing.
void netcom_usb_set_id_tables(const uint16_t *vendorIds, const uint16_t *productIds) {
  netcom_usb_vendor_ids = vendorIds;
  netcom_usb_product_ids = productIds;
}

void netcom_usb_select_installer_ids() { netcom_usb_set_id_tables(kOneVendor, kInstallerProducts); }
void netcom_usb_select_p0001_ids() { netcom_usb_set_id_tables(kOneVendor, kP0001Products); }
void netcom_usb_select_p0001_p0009_ids() { netcom_usb_set_id_tables(kTwoVendors, kP0001P0009Products); }
void netcom_usb_select_p0003_p0006_ids() { netcom_usb_set_id_tables(kTwoVendors, kP0003P0006Products); }
void netcom_usb_select_p0004_ids() { netcom_usb_set_id_tables(kOneVendor, kP0004Products); }

int netcom_usb_ids_match(uint16_t vendorId, uint16_t productId) {
  const uint16_t *v = netcom_usb_vendor_ids;
  const uint16_t *p = netcom_usb_product_ids;
  if (!v || !p) return 0;
  // With kTwoVendors and kP0001P0009Products it checks (maker, 0x0001) and then (maker, 0x0009),
  // and the third step meets 0 and stops. An id of 0 can never match.
  for (; *v && *p; ++v, ++p)
    if (*v == vendorId && *p == productId) return 1;
  return 0;
}
