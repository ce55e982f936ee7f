/*
 * Parses and tests IPv4 addresses and CIDR subnets, all held as 32-bit numbers in host order. Text
 * is read strictly: four decimal parts of 0–255 without leading zeros, and a prefix of 0–32.
 * `subnet_of` clears the host bits so that `network` always equals itself masked. `contains` and
 * `in_any` mask an address by the prefix and compare it with that network.
 */
#include "app/platform/subnets.hpp"

#include <charconv>

namespace qelvan {
namespace {

std::uint32_t mask_of(int prefix) {
  // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; prefix 24 gives
  // 0xFFFFFF00.
  return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
}

//! A decimal number from 0 to `max` taking all of `text`, without sign or leading zeros.
std::optional<int> small_number(std::string_view text, int max) {
  // At most three digits, and a lone "0" is allowed while "01" is refused.
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;  // from_chars would take a sign
  }
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

}  // namespace

bool Subnet::contains(std::uint32_t address) const {
  return (address & mask_of(prefix)) == network;
}

std::string Subnet::text() const {
  return std::to_string(network >> 24) + "." + std::to_string((network >> 16) & 255) + "." +
         std::to_string((network >> 8) & 255) + "." + std::to_string(network & 255) + "/" +
         std::to_string(prefix);
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  constexpr std::string_view mapped = "::ffff:";
  // Only the all-lower or all-upper "ffff" spelling is recognized.
  if (text.size() > mapped.size() && (text.substr(0, mapped.size()) == mapped ||
                                      text.substr(0, mapped.size()) == "::FFFF:")) {
    text.remove_prefix(mapped.size());
  }
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    // The first three parts end at a dot, and the last runs to the end, so in "1.2.3.4.5" the last
    // part "4.5" is refused.
    std::size_t dot = part < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto value = small_number(text.substr(0, dot), 255);
    if (!value) return std::nullopt;
    address = (address << 8) | static_cast<std::uint32_t>(*value);
    text.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return address;
}

std::optional<Subnet> parse_subnet(std::string_view text) {
  std::size_t slash = text.find('/');
  // Without a slash, `slash` is npos and the whole text is read as the address, with prefix 32.
  auto address = parse_ipv4(text.substr(0, slash));
  if (!address) return std::nullopt;
  int prefix = 32;
  if (slash != std::string_view::npos) {
    auto value = small_number(text.substr(slash + 1), 32);
    if (!value) return std::nullopt;
    prefix = *value;
  }
  return subnet_of(*address, prefix);
}

Subnet subnet_of(std::uint32_t address, int prefix) {
  return Subnet{address & mask_of(prefix), prefix};
}

bool in_any(const std::vector<Subnet>& subnets, std::string_view address) {
  auto value = parse_ipv4(address);
  // Text that is not IPv4, such as a plain IPv6 address, lies in no subnet.
  if (!value) return false;
  for (const Subnet& subnet : subnets) {
    if (subnet.contains(*value)) return true;
  }
  return false;
}

}  // namespace qelvan
