// The receive run's rules that need no peer: free space, the confirmation
// rule, the origin check of service replies and the package progress.
#include <gtest/gtest.h>

#include "exchange/exchange_engine.h"
#include "exchange/headless_ui.h"
#include "exchange/receive_run.h"

namespace {

TEST(ReceiveRules, FreeSpaceMustExceedThreeTimesTheSizePlusTheSpare) {
  EXPECT_FALSE(ReceiveSpaceAllows(1000, 3000 + kReceiveSpareBytes));
  EXPECT_TRUE(ReceiveSpaceAllows(1000, 3001 + kReceiveSpareBytes));
  EXPECT_FALSE(ReceiveSpaceAllows(0, 0));
  // The largest listed size does not wrap around.
  EXPECT_FALSE(ReceiveSpaceAllows(UINT32_MAX, 3ull * UINT32_MAX + kReceiveSpareBytes));
  EXPECT_TRUE(ReceiveSpaceAllows(UINT32_MAX, 3ull * UINT32_MAX + kReceiveSpareBytes + 1));
}

TEST(ReceiveRules, ConfirmationRule) {
  struct Case {
    int32_t flags;
    std::string_view subject;
    bool skipped, suppressed;
  } cases[] = {
      {0x03, "s", false, false},
      {0x07, "s", false, false},
      {0x13, "s", false, true},
      {0x0B, "s", true, false},
      {0x03, kUpdateReplySubject, true, false},
      {0x03, "Ответ на запрос ", false, false},  // exactly, not a prefix
      {0x03, kStatusReplySubject, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.subject) + " " + std::to_string(c.flags));
    EXPECT_EQ(SkipsConfirmation(c.flags, c.subject), c.skipped);
    EXPECT_EQ(ConfirmationSuppressed(c.flags), c.suppressed);
  }
}

TEST(ReceiveRules, ServiceRepliesMustComeFromTheVerifiedServiceAddress) {
  const std::string service = "C=RU;O=Test Network;";
  TRecord r;
  r.sender = "O=Test Network;C=RU";
  const std::vector<TSignRow> good = {{"C=RU;O=Test Network", 1}};
  EXPECT_TRUE(ServiceReplyOrigin(r, good, service));
  // A stranger, an unverified signature, a signature by another party, a
  // failed registration.
  TRecord stranger = r;
  stranger.sender = "C=RU;O=Test Network;CN=Alice";
  EXPECT_FALSE(ServiceReplyOrigin(stranger, {{stranger.sender, 1}}, service));
  EXPECT_FALSE(ServiceReplyOrigin(r, {{"C=RU;O=Test Network", 0}}, service));
  EXPECT_FALSE(ServiceReplyOrigin(r, {{"C=RU;O=Test Network;CN=Alice", 1}}, service));
  EXPECT_FALSE(ServiceReplyOrigin(r, {}, service));
  TRecord failed = r;
  failed.errorFlag = 1;
  EXPECT_FALSE(ServiceReplyOrigin(failed, good, service));
  // No service address known: nothing passes.
  TRecord nameless;
  EXPECT_FALSE(ServiceReplyOrigin(nameless, {{"", 1}}, ""));
}

TEST(ReceiveRules, PackageProgressShowsOnTheGaugeAndPanelTwo) {
  MainState state;
  THeadlessUi ui(state);
  TExchangeEngine engine(state, ui);
  TExchangeEngine::MyProgress(&engine, "a.txt", 1000, 500);
  EXPECT_EQ(ui.transferPosition, 0);  // below 1024 bytes: 0 until done
  EXPECT_EQ(ui.StatusText(TStatusBar::List, 2), "(0%/100%) 500 / 1000 (байт)");
  TExchangeEngine::MyProgress(&engine, "a.txt", 1000, 1000);
  EXPECT_EQ(ui.transferPosition, 100);
  EXPECT_EQ(ui.StatusText(TStatusBar::List, 2), "(100%/100%) 1000 / 1000 (байт)");
  TExchangeEngine::MyProgress(&engine, "a.txt", 4096, 3072);
  EXPECT_EQ(ui.transferPosition, 75);
  EXPECT_EQ(ui.StatusText(TStatusBar::List, 2), "(75%/100%) 3072 / 4096 (байт)");
  EXPECT_GE(ui.pumps, 3);
  TExchangeEngine::MyProgress(nullptr, "a.txt", 4096, 1);  // no user data: nothing
}

}  // namespace
