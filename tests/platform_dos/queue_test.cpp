// Named queues and the memory blocks their elements come in.
#include "platform/dos.h"
#include "tests/platform_dos/support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

// Names of this test run alone, so that parallel runs never meet.
std::string QueueName(const char* tag) {
  // With tag "A" in process 1234 this gives \QUEUES\TA1234. The prefix matters: the bare "JOV00"
  // below is refused as an invalid name.
  return std::string("\\QUEUES\\T") + tag + std::to_string(getpid());
}

TEST(DosQueue, NamesAreUniqueAndOpenable) {
  const std::string a = QueueName("A"), b = QueueName("B");
  HQUEUE qa, qb, again, opened;
  PID owner = 0;
  ASSERT_EQ(NO_ERROR, DosCreateQueue(&qa, QUE_FIFO | QUE_CONVERT_ADDRESS, a.c_str()));
  ASSERT_EQ(NO_ERROR, DosCreateQueue(&qb, QUE_FIFO, b.c_str()));
  EXPECT_EQ(ERROR_QUE_DUPLICATE, DosCreateQueue(&again, QUE_FIFO, a.c_str()));
  // Lowers the whole name, prefix included; the duplicate error then shows that names differing
  // just in case are one name.
  std::string lower = a;
  for (char& c : lower) c = static_cast<char>(tolower(c));
  EXPECT_EQ(ERROR_QUE_DUPLICATE, DosCreateQueue(&again, QUE_FIFO, lower.c_str()));
  EXPECT_EQ(ERROR_QUE_INVALID_NAME, DosCreateQueue(&again, QUE_FIFO, "JOV00"));
  ASSERT_EQ(NO_ERROR, DosOpenQueue(&owner, &opened, a.c_str()));
  EXPECT_EQ(static_cast<PID>(getpid()), owner);
  EXPECT_EQ(ERROR_QUE_NAME_NOT_EXIST, DosOpenQueue(&owner, &again, QueueName("C").c_str()));

  // What is written through one handle is read through the other, in order.
  for (ULONG i = 1; i <= 3; ++i) ASSERT_EQ(NO_ERROR, DosWriteQueue(qa, 100 + i, sizeof i, &i, 0));
  // The value i travels twice, as 100 + i in the request data and as the element's bytes, so a
  // mix-up of order or of element and request shows up: the second read must give 102 and 2.
  for (ULONG i = 1; i <= 3; ++i) {
    REQUESTDATA request;
    ULONG cb;
    PVOID data;
    BYTE priority;
    ASSERT_EQ(NO_ERROR, DosReadQueue(opened, &request, &cb, &data, 0, DCWW_WAIT, &priority, 0));
    EXPECT_EQ(100 + i, request.ulData);
    EXPECT_EQ(static_cast<PID>(getpid()), request.pid);
    // Asserted, not just expected, because the next line reads a whole ULONG from the block.
    ASSERT_EQ(sizeof i, cb);
    EXPECT_EQ(i, *static_cast<ULONG*>(data));
    // The block a read hands out is the reader's to free, with DosFreeMem.
    EXPECT_EQ(NO_ERROR, DosFreeMem(data));
    EXPECT_EQ(ERROR_INVALID_ADDRESS, DosFreeMem(data));  // a second free is refused, harmlessly
  }
  PVOID data;
  ULONG cb;
  REQUESTDATA request;
  BYTE priority;
  // The three elements are used up, so a read that does not wait reports an empty queue instead of
  // blocking.
  EXPECT_EQ(ERROR_QUE_EMPTY,
            DosReadQueue(opened, &request, &cb, &data, 0, DCWW_NOWAIT, &priority, 0));

  EXPECT_EQ(NO_ERROR, DosCloseQueue(qa));  // the creator's close frees the name
  // The handle from DosOpenQueue dies with the creator's close, although it was not closed itself.
  EXPECT_EQ(ERROR_QUE_INVALID_HANDLE, DosWriteQueue(opened, 0, 0, nullptr, 0));
  ASSERT_EQ(NO_ERROR, DosCreateQueue(&again, QUE_FIFO, a.c_str()));
  EXPECT_EQ(NO_ERROR, DosCloseQueue(again));
  EXPECT_EQ(NO_ERROR, DosCloseQueue(qb));
}

struct Delayed {
  HQUEUE hq;
};

void WriteLater(void* p) {
  // Gives the reader time to block first. Should the read come later than the write, it finds the
  // element waiting and the test still passes.
  DosSleep(20);
  USHORT value = 7;
  DosWriteQueue(static_cast<Delayed*>(p)->hq, 0, sizeof value, &value, 0);
}

TEST(DosQueue, WaitingReadGetsTheNextElement) {
  Delayed d;
  ASSERT_EQ(NO_ERROR, DosCreateQueue(&d.hq, QUE_FIFO, QueueName("W").c_str()));
  TID tid;
  ASSERT_EQ(NO_ERROR, DosCreateThread(&tid, WriteLater, &d, CREATE_READY, 4096));
  REQUESTDATA request;
  ULONG cb;
  PVOID data;
  BYTE priority;
  // Returns once the thread has written, which is also the thread's last use of d, so d may live
  // on this stack.
  ASSERT_EQ(NO_ERROR, DosReadQueue(d.hq, &request, &cb, &data, 0, DCWW_WAIT, &priority, 0));
  EXPECT_EQ(7, *static_cast<USHORT*>(data));
  DosFreeMem(data);
  DosCloseQueue(d.hq);
}

// The name belongs to the machine: another live process holding it keeps it from
// us, and its end, even by kill -9, frees it.
TEST(DosQueue, NameHeldByAnotherProcessUntilItDies) {
  const std::string name = QueueName("X");
  Child holder(Helper({"queue", name}));
  // The holder's line is awaited before the name is tried, or this process could create the queue
  // first.
  ASSERT_EQ("0", holder.ReadLine());
  HQUEUE hq;
  EXPECT_EQ(ERROR_QUE_DUPLICATE, DosCreateQueue(&hq, QUE_FIFO, name.c_str()));
  // A name can be taken and yet not be openable: the queue lives in the other process, so opening
  // it here reports that no such name exists.
  EXPECT_EQ(ERROR_QUE_NAME_NOT_EXIST, DosOpenQueue(nullptr, &hq, name.c_str()));
  holder.Wait(SIGKILL);
  ASSERT_EQ(NO_ERROR, DosCreateQueue(&hq, QUE_FIFO, name.c_str()));
  DosCloseQueue(hq);
}

TEST(DosMem, CommittedZeroFilled) {
  PVOID p = nullptr;
  ASSERT_EQ(NO_ERROR,
            DosAllocMem(&p, 108, PAG_COMMIT | PAG_READ | PAG_WRITE | PAG_EXECUTE | OBJ_TILE));
  const char zeros[108] = {};
  // The block is checked before memset dirties it; filling all 108 bytes then shows that the full
  // size asked for is writable.
  EXPECT_EQ(0, memcmp(zeros, p, sizeof zeros));
  memset(p, 0xAB, 108);
  EXPECT_EQ(NO_ERROR, DosFreeMem(p));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, DosAllocMem(&p, 0, PAG_COMMIT | PAG_READ));
  // An address that did not come from DosAllocMem is refused with an error.
  int local;
  EXPECT_EQ(ERROR_INVALID_ADDRESS, DosFreeMem(&local));
}

}  // namespace
