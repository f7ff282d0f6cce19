/*
 * Tests QueueMailFile on its own, with no scanner or mover running. Each test gets a fresh
 * MonitorState with its own mutex and event, calls the function directly, then looks at the
 * pending list, the event and the captured log lines. The parameterized fixture reuses this setup
 * to detect the pause after an offer.
 */
#include <sys/resource.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/scanner.h"
#include "tests/mail/log_capture.h"

class QueueMailFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartLogCapture(); }
  void SetUp() override {
    DosCreateMutexSem(nullptr, &state.hmtxPending, 0, FALSE);
    DosCreateEventSem(nullptr, &state.hevNewMail, 0, FALSE);
  }
  void TearDown() override {
    while (PendingFile* pFile = state.pPendingFiles) {
      // The head moves on before the node is freed, because pNext cannot be read afterwards. The
      // path is a separate allocation.
      state.pPendingFiles = pFile->pNext;
      std::free(pFile->pszPath);
      std::free(pFile);
    }
    DosCloseMutexSem(state.hmtxPending);
    DosCloseEventSem(state.hevNewMail);
  }
  std::vector<std::string> PendingPaths() {
    std::vector<std::string> paths;
    // Walks the list without taking hmtxPending, as only the test's own thread uses this state.
    for (PendingFile* pFile = state.pPendingFiles; pFile != nullptr; pFile = pFile->pNext) {
      paths.push_back(pFile->pszPath);
    }
    return paths;
  }
  bool NewMailPosted() {
    ULONG ulPostCount = 0;
    // Resetting an event that is not posted returns an error, so NO_ERROR means it was posted. The
    // reset also consumes the post, so the next call sees only later offers.
    return DosResetEventSem(state.hevNewMail, &ulPostCount) == NO_ERROR;
  }

  MonitorState state{};
};

TEST_F(QueueMailFileTest, KeepsOneNodePerPathWhateverItsCaseNewestFirst) {
  EXPECT_EQ(QueueMailFile(&state, "/in/A.MO0"), 1);
  EXPECT_TRUE(NewMailPosted());
  EXPECT_EQ(QueueMailFile(&state, "/IN/a.mo0"), 0);
  EXPECT_TRUE(NewMailPosted()) << "an offer already pending wakes the mover too";
  EXPECT_EQ(QueueMailFile(&state, "/in/B.MO0"), 1);

  EXPECT_EQ(PendingPaths(), (std::vector<std::string>{"/in/B.MO0", "/in/A.MO0"}));
  EXPECT_TRUE(TakeLoggedLines().empty());
}

TEST_F(QueueMailFileTest, RefusedLockQueuesNothingAndSaysSo) {
  HMTX hmtxGood = state.hmtxPending;
  state.hmtxPending = 0xDEAD;  // no such mutex

  EXPECT_EQ(QueueMailFile(&state, "/in/A.MO0"), 0);
  // The real handle goes back before the checks, so TearDown closes the mutex that SetUp created.
  state.hmtxPending = hmtxGood;

  EXPECT_TRUE(PendingPaths().empty());
  EXPECT_FALSE(NewMailPosted());
  std::vector<LoggedLine> lines = TakeLoggedLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].lColor, CLR_RED);
  EXPECT_EQ(lines[0].strText.rfind("Scanner - Unable to obtain mail file lock, RC=", 0), 0u);
  EXPECT_EQ(lines[0].strText.back(), '\n');
}

// The pause after an offer is a sleep of the offering thread, which counts as one of
// its voluntary context switches; NoPause offers without one. A queue of three offers
// either way.
struct PauseCase {
  const char* pszName;
  ULONG fNoPause;
  bool fSleeps;
};

class QueueMailFilePause : public QueueMailFileTest,
                           public ::testing::WithParamInterface<PauseCase> {
 protected:
  static long VoluntarySwitches() {
    rusage usage{};
    // RUSAGE_THREAD counts the calling thread alone, so switches of other threads do not disturb
    // the result.
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
  }
};

TEST_P(QueueMailFilePause, PausesAfterEachOfferUnlessNoPause) {
  state.fNoPause = GetParam().fNoPause;
  long cSwitches = 0;
  for (const char* pszPath : {"/in/A.MO0", "/in/B.TU0", "/in/C.PKT"}) {
    long cBefore = VoluntarySwitches();
    EXPECT_EQ(QueueMailFile(&state, pszPath), 1);
    cSwitches += VoluntarySwitches() - cBefore;
  }
  EXPECT_EQ(PendingPaths().size(), 3u);
  // Three sleeps give at least three switches; other blocking may add more, so this is a lower
  // bound. Without pauses the sum must be exactly 0.
  if (GetParam().fSleeps) {
    EXPECT_GE(cSwitches, 3) << "an offer came without its pause";
  } else {
    EXPECT_EQ(cSwitches, 0) << "the offering thread slept";
  }
}

INSTANTIATE_TEST_SUITE_P(Pauses, QueueMailFilePause,
                         ::testing::Values(PauseCase{"Default", 0, true},
                                           PauseCase{"NoPause", 1, false}),
                         [](const auto& info) { return std::string(info.param.pszName); });
