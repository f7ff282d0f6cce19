// Requests to end the process and must-complete sections.
#include "platform/dos.h"
#include "tests/platform_dos/support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> g_requests{0};

BOOL32 CountRequest() {
  ++g_requests;
  return TRUE;  // handled: the process goes on
}

TEST(DosEndRequest, HeldBackUntilTheLastSectionEnds) {
  ASSERT_EQ(NO_ERROR, DosSetEndRequestHandler(CountRequest));
  ULONG nesting = 0;
  ASSERT_EQ(NO_ERROR, DosEnterMustComplete(&nesting));
  EXPECT_EQ(1u, nesting);
  ASSERT_EQ(NO_ERROR, DosEnterMustComplete(&nesting));
  EXPECT_EQ(2u, nesting);
  kill(getpid(), SIGTERM);
  DosSleep(100);
  EXPECT_EQ(0, g_requests.load());
  ASSERT_EQ(NO_ERROR, DosExitMustComplete(&nesting));
  EXPECT_EQ(1u, nesting);
  DosSleep(100);
  EXPECT_EQ(0, g_requests.load());
  ASSERT_EQ(NO_ERROR, DosExitMustComplete(&nesting));
  EXPECT_EQ(0u, nesting);
  while (g_requests.load() == 0) DosSleep(5);
  EXPECT_EQ(1, g_requests.load());
  EXPECT_EQ(ERROR_ALREADY_RESET, DosExitMustComplete(&nesting));

  kill(getpid(), SIGHUP);  // outside a section: at once
  while (g_requests.load() == 1) DosSleep(5);
  EXPECT_EQ(2, g_requests.load());
}

// Without a handler the request ends the process as the signal would, but only
// once the section is left.
TEST(DosEndRequest, WithoutAHandlerTheProcessEndsAfterTheSection) {
  Child child(Helper({"end-in-section"}));
  ASSERT_EQ("in", child.ReadLine());
  kill(child.pid(), SIGTERM);
  DosSleep(100);
  int status;
  EXPECT_EQ(0, waitpid(child.pid(), &status, WNOHANG));  // held back
  child.WriteLine("go");
  EXPECT_EQ("leaving", child.ReadLine());
  status = child.Wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGTERM, WTERMSIG(status));
}

}  // namespace
