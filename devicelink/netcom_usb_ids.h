// Which USB devices the HID transport accepts: a pair of parallel tables of vendor
// and product ids, each ended by a 0. A pair is read up to the first 0 in either
// table, so tables of unequal length end with the shorter one.
#pragma once

#include <cstdint>

// The current pair; starts at every product of the maker.
extern const uint16_t *netcom_usb_vendor_ids;
extern const uint16_t *netcom_usb_product_ids;

// The tables are not copied: they must outlive their use.
void netcom_usb_set_id_tables(const uint16_t *vendorIds, const uint16_t *productIds);

// The Rozir alone: what the installer accepts outside the manufacturing-test mode.
void netcom_usb_select_installer_ids();
// Narrower pairs for the maker's other products; the wizard does not use them.
void netcom_usb_select_p0001_ids();
void netcom_usb_select_p0001_p0009_ids();
void netcom_usb_select_p0003_p0006_ids();
void netcom_usb_select_p0004_ids();

// 1 when the pair is listed in the current tables, else 0.
int netcom_usb_ids_match(uint16_t vendorId, uint16_t productId);
