/*
 * Checks how a device fingerprint is built from its sources. fingerprint_text joins the machine
 * GUID, volume serial, CPU identity and adapter addresses with newlines, and fingerprint_of hashes
 * that text with SHA-256 into 64 lowercase hex digits. The tests fill FingerprintSources by hand
 * so each part can fail or be reordered; one test reads the real machine through
 * device_fingerprint.
 */
#include "api_client/detail/fingerprint.hpp"

#include <gtest/gtest.h>

#include "base/crypto.hpp"
#include "base/encoding.hpp"

namespace zorvanel::api_client {
namespace {

using Mac = std::array<std::uint8_t, 6>;

// "GenuineIntel" as leaf 0 gives it: EBX, EDX, ECX.
platform::CpuIdentification intel(std::uint32_t max_leaf, std::uint32_t leaf1_eax) {
  platform::CpuIdentification cpu;
  cpu.max_basic_leaf = max_leaf;
  cpu.vendor_regs = {0x756e6547, 0x49656e69, 0x6c65746e};
  cpu.leaf1_eax = leaf1_eax;
  return cpu;
}

TEST(Fingerprint, EverySourceFailing) {
  FingerprintSources s;
  s.cpu = intel(0, 0);
  // With no GUID, serial or adapters those three parts are empty, leaving only the separators
  // around the CPU part; a max leaf of 0 gives 0 for family, model and stepping.
  EXPECT_EQ(fingerprint_text(s), "\n\nGenuineIntel:0:0:0\n");
  const std::string fp = fingerprint_of(s);
  EXPECT_EQ(fp, encoding::hex_encode(crypto::sha256(std::string_view("\n\nGenuineIntel:0:0:0\n"))));
  EXPECT_EQ(fp.size(), 64u);
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Fingerprint, PartsInTheirForms) {
  FingerprintSources s;
  s.machine_guid = " \t\u3000c0ffee-1234\r\n";  // Unicode white space at both ends
  s.volume_serial = 0xABCDEF;
  s.cpu = intel(0x16, 0x000906EA);  // family 6, model 158, stepping 10
  s.adapters = std::vector<Mac>{{0x0A, 0, 0, 0, 0, 1},
                                {0, 0, 0, 0, 0, 0},
                                {0x00, 0x1A, 0, 0, 0, 1},
                                {0x0A, 0, 0, 0, 0, 1},
                                {0xde, 0xad, 0xbe, 0xef, 0x00, 0x0f}};
  // The GUID is trimmed, the serial is eight upper-case hex digits, and adapters are sorted and
  // upper-cased, with the all-zero address dropped but the duplicate kept.
  EXPECT_EQ(fingerprint_text(s),
            "c0ffee-1234\n00ABCDEF\nGenuineIntel:6:158:10\n"
            "00:1A:00:00:00:01,0A:00:00:00:00:01,0A:00:00:00:00:01,DE:AD:BE:EF:00:0F");
}

TEST(Fingerprint, AdapterOrderDoesNotMatterButTheSetDoes) {
  FingerprintSources a;
  a.cpu = intel(0, 0);
  a.adapters = std::vector<Mac>{{1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 9}};
  FingerprintSources b = a;
  b.adapters = std::vector<Mac>{{0, 0, 0, 0, 0, 9}, {1, 2, 3, 4, 5, 6}};
  EXPECT_EQ(fingerprint_of(a), fingerprint_of(b));
  b.adapters->push_back({2, 0, 0, 0, 0, 0});
  EXPECT_NE(fingerprint_of(a), fingerprint_of(b));
  // An empty list and an unreadable one both give the empty text.
  FingerprintSources none = a, unreadable = a;
  // A list holding only the all-zero address is emptied by that filter, so it reads like a list
  // that could not be read at all.
  none.adapters = std::vector<Mac>{{0, 0, 0, 0, 0, 0}};
  unreadable.adapters.reset();
  EXPECT_EQ(fingerprint_text(none), fingerprint_text(unreadable));
}

TEST(Fingerprint, ThisMachineIsStable) {
  const std::string fp = device_fingerprint();
  EXPECT_EQ(fp.size(), 64u);
  EXPECT_EQ(device_fingerprint(), fp);
}

}  // namespace
}  // namespace zorvanel::api_client
