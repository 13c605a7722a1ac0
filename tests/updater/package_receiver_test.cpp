#include <gtest/gtest.h>

#include <vector>

#include "updater/package_receiver.hpp"

namespace zorvanel::updater {
namespace {

struct Events {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  PackageReceiver::Report report() {
    return [this](const UpdateProgress& p) { seen.emplace_back(p.downloaded, p.total); };
  }
};

TEST(PackageReceiver, ReportsAtTheStartEvery256KiBAndAtTheEnd) {
  Events events;
  PackageReceiver receiver(events.report());
  ASSERT_FALSE(receiver.begin(1'000'000));
  const std::string piece(16'384, 'x');
  for (std::uint64_t sent = 0; sent < 1'000'000; sent += piece.size()) {
    ASSERT_FALSE(receiver.add(std::string_view(piece).substr(0, std::min<std::uint64_t>(piece.size(), 1'000'000 - sent))));
  }
  EXPECT_EQ(receiver.finish().size(), 1'000'000u);
  using P = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(events.seen, (std::vector<P>{{0, 1'000'000}, {262'144, 1'000'000}, {524'288, 1'000'000},
                                         {786'432, 1'000'000}, {1'000'000, 1'000'000}}));
}

TEST(PackageReceiver, WithoutAnnouncedSizeTheLastReportCarriesTheSize) {
  Events events;
  PackageReceiver receiver(events.report());
  ASSERT_FALSE(receiver.begin(std::nullopt));
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(receiver.add(std::string(200'000, 'y')));
  EXPECT_FALSE(receiver.add(""));  // pieces without data change nothing
  EXPECT_EQ(receiver.finish(), std::string(600'000, 'y'));
  using P = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(events.seen, (std::vector<P>{{0, 0}, {400'000, 0}, {600'000, 600'000}}));
}

TEST(PackageReceiver, TheCapHoldsForTheAnnouncedAndTheReceivedSize) {
  Events events;
  {
    PackageReceiver receiver(events.report());
    EXPECT_FALSE(receiver.begin(kPackageSizeCap));
  }
  {
    PackageReceiver receiver(events.report());
    auto refused = receiver.begin(kPackageSizeCap + 1);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->display(), "server: update too large: 314572801 bytes (cap 300 MiB)");
  }
  // Without an announced size: exactly the cap is accepted, one byte more is not.
  PackageReceiver receiver(events.report());
  ASSERT_FALSE(receiver.begin(std::nullopt));
  const std::string mib(1024 * 1024, 'z');
  for (int i = 0; i < 300; ++i) ASSERT_FALSE(receiver.add(mib)) << i;
  auto passed = receiver.add("!");
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->display(), "server: update exceeded 300 MiB cap mid-stream");
}

}  // namespace
}  // namespace zorvanel::updater
