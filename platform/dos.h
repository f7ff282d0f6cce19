// Control Program services on Linux: files, directory search, copy and delete,
// threads and priorities, semaphores, queues, sessions, must-complete sections and
// memory. A C-style API of the program's own; every call returns an APIRET, 0 for
// success, with the error numbers the program's callers test for. Every path is
// taken literally: "/" separates, "\" is an ordinary character of a file name.
#pragma once

#include <cstdint>

// ---- Basic types --------------------------------------------------------------
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint8_t UCHAR;
typedef uint8_t BYTE;
typedef char CHAR;
typedef ULONG BOOL32;
typedef BOOL32* PBOOL32;
typedef ULONG APIRET;
typedef void* PVOID;
typedef PVOID* PPVOID;
typedef char* PSZ;
typedef const char* PCSZ;
typedef ULONG* PULONG;
typedef BYTE* PBYTE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define NULLHANDLE 0

typedef ULONG HFILE, *PHFILE;
typedef ULONG HDIR, *PHDIR;
typedef ULONG HEV, *PHEV;
typedef ULONG HMTX, *PHMTX;
typedef ULONG HQUEUE, *PHQUEUE;
typedef ULONG PID, *PPID;
typedef ULONG TID, *PTID;
typedef ULONG HMODULE;

// ---- Return codes -------------------------------------------------------------
#define NO_ERROR 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_NOT_SAME_DEVICE 17
#define ERROR_NO_MORE_FILES 18
#define ERROR_WRITE_PROTECT 19  // a read-only file system
#define ERROR_WRITE_FAULT 29    // a move's commit met a failing disk (DosMoveClaimed)
#define ERROR_GEN_FAILURE 31    // an I/O error or any failure the caller cannot act on
#define ERROR_SHARING_VIOLATION 32
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INTERRUPT 95
#define ERROR_OPEN_FAILED 110
#define ERROR_DISK_FULL 112
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_CANNOT_COPY 266  // DosCopy of a file onto itself (target directory = source's)
#define ERROR_NOT_OWNER 288
#define ERROR_TOO_MANY_POSTS 298
#define ERROR_ALREADY_POSTED 299
#define ERROR_ALREADY_RESET 300
#define ERROR_SEM_BUSY 301  // close of a semaphore that a thread waits on or owns
#define ERROR_QUE_DUPLICATE 332
#define ERROR_QUE_INVALID_HANDLE 337
#define ERROR_QUE_EMPTY 342
#define ERROR_QUE_NAME_NOT_EXIST 343
#define ERROR_QUE_INVALID_NAME 352  // a queue name without the "\QUEUES\" prefix
#define ERROR_INVALID_ADDRESS 487   // DosFreeMem of a block the layer did not hand out
#define ERROR_TIMEOUT 640
// Extension: DosOpen of a symbolic link as the last component, which is never opened.
#define ERROR_IS_SYMBOLIC_LINK 1921

// ---- Directory search ---------------------------------------------------------
#define HDIR_SYSTEM 1
#define HDIR_CREATE 0xFFFFFFFFu

#define FILE_NORMAL 0x0000
#define FILE_READONLY 0x0001
#define FILE_HIDDEN 0x0002
#define FILE_SYSTEM 0x0004
#define FILE_DIRECTORY 0x0010
#define FILE_ARCHIVED 0x0020
#define MUST_HAVE_READONLY 0x0100
#define MUST_HAVE_HIDDEN 0x0200
#define MUST_HAVE_SYSTEM 0x0400
#define MUST_HAVE_DIRECTORY 0x1000
#define MUST_HAVE_ARCHIVED 0x2000

#define FIL_STANDARD 1
// Extension: FIL_NAMEONLY finds the same entries as FIL_STANDARD into the same
// FILEFINDBUF3, but fills only achName, cchName and attrFile (FILE_DIRECTORY,
// FILE_HIDDEN, FILE_ARCHIVED; FILE_READONLY only with MUST_HAVE_READONLY) and leaves
// the sizes and dates zero. It does not look at each entry for its details, so a
// search of a large directory costs little more than reading the directory.
#define FIL_NAMEONLY 0x0100
#define CCHMAXPATHCOMP 256

#pragma pack(push, 2)
typedef struct _FDATE {
  USHORT day : 5;
  USHORT month : 4;
  USHORT year : 7;  // years since 1980
} FDATE;

typedef struct _FTIME {
  USHORT twosecs : 5;
  USHORT minutes : 6;
  USHORT hours : 5;
} FTIME;

typedef struct _FILEFINDBUF3 {
  ULONG oNextEntryOffset;
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;  // saturates at 0xFFFFFFFF
  ULONG cbFileAlloc;
  ULONG attrFile;
  UCHAR cchName;
  CHAR achName[CCHMAXPATHCOMP];
} FILEFINDBUF3, *PFILEFINDBUF3;
#pragma pack(pop)
static_assert(sizeof(FILEFINDBUF3) == 286, "one search entry is 286 bytes");

// Wildcards "*" and "?" in the last component; "*.*" matches every name. FILE_NORMAL
// finds regular files only (never directories, dot files, sockets, pipes or devices);
// MUST_HAVE_DIRECTORY finds directories only. Symbolic links are followed.
APIRET DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                    PULONG pcFileNames, ULONG ulInfoLevel);
APIRET DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, PULONG pcFilenames);
APIRET DosFindClose(HDIR hDir);
// Extension: DosFindFirst among the names that pfnFilter takes (returns non-zero
// for); DosFindNext and DosFindClose go on as usual. The filter sees the last
// component only, must answer for a name alone and always alike, and must not call
// the layer. The layer keeps each directory's filtered names and asks the filter
// again only about names that arrive later, so a search of a large directory that
// has not changed costs what its few wanted names cost, however many others lie in it.
typedef int (*PFNNAMEFILTER)(PCSZ pszName);
APIRET DosFindFirstFiltered(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf,
                            ULONG cbBuf, PULONG pcFileNames, ULONG ulInfoLevel,
                            PFNNAMEFILTER pfnFilter);
// Extension: a pass of searches over several directories, such as a poller's round
// of its inbounds. Between DosBeginSearchPass and DosEndSearchPass this thread's
// searches take each directory's changes as the layer takes them in when they come,
// and do not look for changes themselves: a pass over directories where nothing
// changed costs one stat of each. A change made during a pass, or just before it,
// may be seen only by the next pass. Outside a pass, and on other threads, a search
// sees every change made before it began.
APIRET DosBeginSearchPass(void);
APIRET DosEndSearchPass(void);
// Extension: waits, at most ulTimeout milliseconds (SEM_INDEFINITE_WAIT: without a
// limit), until a directory that this thread searched in its last pass changes: a name
// arrives, leaves or is renamed, or a file in it is closed after writing. A change
// made since that pass began, during it or after it, ends the wait at once: a poller
// that waits between its passes misses nothing. NO_ERROR on a change, ERROR_TIMEOUT
// when none came in time. Where the layer cannot see a directory's changes (a file
// server's: NFS, SMB, FUSE; a directory missing or unreadable; no pass yet), the wait
// ends after one second at most, as a poller's would.
APIRET DosWaitSearchChange(ULONG ulTimeout);

// ---- Path information -----------------------------------------------------------
#define CCHMAXPATH 4096  // the longest path the layer takes, its terminator included

// Extension: the attributes of the entry that pszPathName names, taken literally:
// "*" and "?" are characters of a name, never wildcards. A symbolic link is followed,
// as a search follows it. FILE_DIRECTORY for a directory, FILE_ARCHIVED for a regular
// file, either with FILE_READONLY where the owner may not write; a pipe, socket or
// device is not found (ERROR_FILE_NOT_FOUND), as a search never finds one.
APIRET DosQueryPathAttributes(PCSZ pszPathName, PULONG pulAttributes);

// ---- Files ----------------------------------------------------------------------
#define OPEN_ACTION_FAIL_IF_NEW 0x0000
#define OPEN_ACTION_CREATE_IF_NEW 0x0010
#define OPEN_ACTION_FAIL_IF_EXISTS 0x0000
#define OPEN_ACTION_OPEN_IF_EXISTS 0x0001
#define OPEN_ACTION_REPLACE_IF_EXISTS 0x0002

#define OPEN_ACCESS_READONLY 0x0000
#define OPEN_ACCESS_WRITEONLY 0x0001
#define OPEN_ACCESS_READWRITE 0x0002
#define OPEN_SHARE_DENYREADWRITE 0x0010
#define OPEN_SHARE_DENYWRITE 0x0020
#define OPEN_SHARE_DENYREAD 0x0030
#define OPEN_SHARE_DENYNONE 0x0040
#define OPEN_FLAGS_NOINHERIT 0x0080
#define OPEN_FLAGS_FAIL_ON_ERROR 0x2000

#define FILE_EXISTED 1
#define FILE_CREATED 2
#define FILE_TRUNCATED 3

// An open that denies others succeeds only when no conflicting handle is open in
// this process and, for deny-read-write, no other process holds the file open at
// all (kernel lease test, /proc scan where leases are unavailable): the test that
// tells a file still being received from a finished one. It fails with
// ERROR_SHARING_VIOLATION when another open exists, and with ERROR_ACCESS_DENIED when
// that cannot be told: no lease for this user (another owner, no CAP_LEASE) and some
// process hidden from it.
APIRET DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PVOID peaop2);
APIRET DosClose(HFILE hFile);
APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual);
APIRET DosWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite, PULONG pcbActual);

#define DCPY_EXISTING 0x0001
#define DCPY_APPEND 0x0002
#define DCPY_FAILEAS 0x0004
// Extension: with DCPY_EXISTING, a target whose content differs from the source is
// kept and the copy fails with ERROR_FILE_EXISTS; an identical one is replaced.
#define DCPY_KEEPDIFFERENT 0x0100

// Copies the file pszSource into the directory pszTarget under its own name,
// durably: temporary hidden name in the target directory, fsync, rename, fsync of
// the directory. Never leaves a partial file under the final name, refuses to copy
// a file onto itself, and keeps the permission bits and modification time.
// A copy still being written when the process ends through DosExit or a request to
// end leaves no temporary file behind.
APIRET DosCopy(PCSZ pszSource, PCSZ pszTarget, ULONG ulOption);
// ---- What a killed process or a power cut left (extensions) -------------------------
// What recovery does, or would do, with one of the layer's hidden files.
#define LEFTOVER_BUSY 0        // a live process is moving or copying it: left alone
#define LEFTOVER_PUT_BACK 1    // a claim whose move never finished: back under its name
#define LEFTOVER_FINISHED 2    // a claim whose move finished: removed, never handed on again
#define LEFTOVER_WAITING 3     // a claim whose name is taken: it waits, hidden
#define LEFTOVER_STALE_COPY 4  // a copy cut short: removed
// Told of each hidden file found: its path, the name it stands for ("" for a copy)
// and its fate.
typedef void (*PFNLEFTOVER)(PCSZ pszFile, PCSZ pszName, ULONG ulFate, PVOID pv);
#define RECOVER_LOOK_ONLY 0x0001  // tell the fates, change nothing
typedef struct _LEFTOVERS {
  ULONG cPutBack;
  ULONG cFinished;
  ULONG cWaiting;
} LEFTOVERS, *PLEFTOVERS;

// Removes the hidden temporary files that copies into pszDirectory (DosCopy's and
// DosSaveFile's) left when their process was killed or the power failed: only their
// own names, only regular files, only ones whose copy no live process holds; never a
// claim's hidden copy, which the recovery of its claim publishes or removes.
// *pcRemoved tells how many. A directory without such files costs a look at its kept
// listing. pfnEach may be null.
APIRET DosRemoveStaleCopies(PCSZ pszDirectory, ULONG flRecover, PFNLEFTOVER pfnEach, PVOID pv,
                            PULONG pcRemoved);
// Removes a file, never a directory.
APIRET DosDelete(PCSZ pszFile);
// Extension: makes pszFile hold exactly the cb bytes at pb, atomically and durably: a
// hidden temporary of the layer's own in the same directory is written, flushed and
// renamed over the name, and the directory flushed. After a crash at any moment the
// name holds the old content or the new one. Whatever stood under the name (a
// symbolic link, a pipe, a device, a file with other links) is replaced, never
// written through; a directory under the name stays, and the call fails.
APIRET DosSaveFile(PCSZ pszFile, const void* pb, ULONG cb);

// Extension: a move out of a directory that can neither lose nor mix a file, nor
// hand it on twice after a crash. The file is claimed first: renamed to a hidden name
// of the layer's own in its own directory (atomic, so of two claimants one wins, and
// a new file under the old name is left alone), and read-leased, so that any process
// that opens it to write breaks the claim (where no lease can be had, /proc shows
// that no other process can write to it, and its size and times must stay as they
// were). The claimed file is then moved, or put back under its name.
typedef ULONG HCLAIM, *PHCLAIM;
#define CLAIM_RESTORE 0  // put the file back under its name
#define CLAIM_REMOVE 1   // it was moved: make the move final
// ERROR_FILE_NOT_FOUND: the file (or its directory) is gone. ERROR_SHARING_VIOLATION:
// another process holds it open to write; it stays under its name. Anything else
// (ERROR_ACCESS_DENIED for a directory TAVRO may not change or a file that is not a
// regular one, ERROR_WRITE_PROTECT for a read-only file system,
// ERROR_FILENAME_EXCED_RANGE for a name too long to stand whole in a hidden name on a
// file system without extended attributes, where the file keeps it) means the file
// cannot be taken out of its directory; nothing was changed.
APIRET DosClaimFile(PCSZ pszFile, PHCLAIM phc);
// Puts a claimed file into the directory pszTarget under the name it had, with
// DosCopy's options and results, its data flushed first: by a rename where one file
// system holds both directories and the file has no other link (it keeps its inode,
// owner, mode and times), else by a durable copy, written under a hidden name in
// pszTarget and published there only after the claim has become a "moved" mark on
// disk (the commit). ERROR_SHARING_VIOLATION when a process opened it to write
// meanwhile (nothing was moved). ERROR_WRITE_FAULT when the source's disk failed at
// the commit: nothing stands under the name in pszTarget, the copy stays hidden, and
// DosRecoverClaims completes or undoes the move once the disk is back. After
// NO_ERROR end the claim with CLAIM_REMOVE.
APIRET DosMoveClaimed(HCLAIM hc, PCSZ pszTarget, ULONG ulOption);
// Ends a claim. After a move, either way makes the move final on disk: the target
// and the source directory flushed, and a copied file's mark removed, so that no
// crash can bring it back; an error then means the file stands in the target but a
// disk failed before its move was on it. A claim not moved is put back under its
// name (CLAIM_REMOVE then says ERROR_INVALID_PARAMETER); ERROR_FILE_EXISTS when
// another file has taken the name meanwhile: the file then stays claimed until
// DosRecoverClaims can put it back. After ERROR_WRITE_FAULT nothing is changed on
// disk, and the same code is returned.
APIRET DosReleaseClaim(HCLAIM hc, ULONG ulHow);
// Extension: ends cClaims claims as DosReleaseClaim ends each (arc[i] its result), with
// one flush of each directory their moves changed, so a group of moves costs the
// flushes of one; the first error, or NO_ERROR.
APIRET DosReleaseClaims(ULONG cClaims, const HCLAIM* ahc, ULONG ulHow, APIRET* arc);
// Ends the claims in pszDirectory that no live process holds (a killed process, a
// power cut, a name that was taken) from what is on disk alone: a committed move (a
// mark) is completed, its hidden copy in pszHold published under its name where no
// different file has it (else the copy waits) and the mark removed; a claim whose
// bytes pszHold (which may be null: then marks are left alone) holds under its name
// is removed; every other claim's hidden copy is removed and the claim put back under
// its name where the name is free.
// Only the layer's own hidden names, only regular files. pLeft counts the fates;
// pfnEach, which may be null, is told of each file. A directory without claims costs
// a look at its kept listing.
APIRET DosRecoverClaims(PCSZ pszDirectory, PCSZ pszHold, ULONG flRecover, PFNLEFTOVER pfnEach,
                        PVOID pv, PLEFTOVERS pLeft);
// Whether pszDirectory may hold a hidden file of the layer's own (a claim, a mark, a
// copy in progress) for DosRecoverClaims or DosRemoveStaleCopies to end: *pfShown is
// FALSE only when the directory's kept listing shows none, and hevArrival is then
// posted once as soon as one may have arrived (another process's claim, say); TRUE
// also where the layer cannot see the directory's changes (a file server's) and so
// cannot tell. Costs no read of the directory while nothing changes in it.
APIRET DosQueryLeftoversShown(PCSZ pszDirectory, HEV hevArrival, PBOOL32 pfShown);

// Extension: one holder at a time of a directory, among every process of the machine
// and every user: an flock of the directory itself, which the kernel frees however
// its holder ends, shared by any spelling of the directory (it is its device and
// inode that is locked) and not inherited by sessions. Another program that flocks
// the directory competes for the same lock. ulTimeout is SEM_IMMEDIATE_RETURN
// (ERROR_TIMEOUT at once while another holds it) or SEM_INDEFINITE_WAIT.
typedef ULONG HDIRLOCK, *PHDIRLOCK;
APIRET DosRequestDirectoryLock(PCSZ pszDirectory, ULONG ulTimeout, PHDIRLOCK phdl);
APIRET DosReleaseDirectoryLock(HDIRLOCK hdl);

// ---- Threads, priority, process -------------------------------------------------
typedef void (*PFNTHREAD)(void* pArg);
#define CREATE_READY 0

// Starts pfn(pArg) on a new thread; cbStack is rounded up to what the system needs.
APIRET DosCreateThread(PTID ptid, PFNTHREAD pfn, PVOID pArg, ULONG flFlags, ULONG cbStack);

typedef struct _TIB2 {
  ULONG tib2_ultid;  // the thread's id (the kernel's thread id)
  ULONG tib2_ulpri;
} TIB2, *PTIB2;
typedef struct _TIB {
  PVOID tib_pexchain;
  PVOID tib_pstack;
  PVOID tib_pstacklimit;
  PTIB2 tib_ptib2;
  ULONG tib_version;
  ULONG tib_ordinal;
} TIB, *PTIB;
typedef struct _PIB {
  ULONG pib_ulpid;
  ULONG pib_ulppid;
} PIB, *PPIB;
APIRET DosGetInfoBlocks(PTIB* pptib, PPIB* pppib);

#define PRTYS_PROCESS 0
#define PRTYS_PROCESSTREE 1
#define PRTYS_THREAD 2
#define PRTYC_NOCHANGE 0
#define PRTYC_IDLETIME 1
#define PRTYC_REGULAR 2
#define PRTYC_TIMECRITICAL 3
#define PRTYC_FOREGROUNDSERVER 4
#define PRTYD_MINIMUM (-31)
#define PRTYD_MAXIMUM 31

// PRTYC_IDLETIME puts the thread into the kernel's idle class (SCHED_IDLE) and its
// disk I/O into the idle I/O class.
APIRET DosSetPriority(ULONG ulScope, ULONG ulClass, LONG lDelta, ULONG ulID);
APIRET DosSleep(ULONG msec);

#define EXIT_THREAD 0
#define EXIT_PROCESS 1
// EXIT_PROCESS flushes standard output and error and ends every thread at once,
// without running static destructors.
void DosExit(ULONG ulAction, ULONG ulResult);

// ---- Semaphores -------------------------------------------------------------------
#define SEM_INDEFINITE_WAIT 0xFFFFFFFFu
#define SEM_IMMEDIATE_RETURN 0
#define DC_SEM_SHARED 0x01

APIRET DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL32 fState);
APIRET DosCloseEventSem(HEV hev);
APIRET DosPostEventSem(HEV hev);                     // ERROR_ALREADY_POSTED when set
APIRET DosResetEventSem(HEV hev, PULONG pulPostCt);  // ERROR_ALREADY_RESET when reset
APIRET DosWaitEventSem(HEV hev, ULONG ulTimeout);    // ERROR_TIMEOUT after a timeout

APIRET DosCreateMutexSem(PCSZ pszName, PHMTX phmtx, ULONG flAttr, BOOL32 fState);
APIRET DosCloseMutexSem(HMTX hmtx);
APIRET DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout);  // nests for the owner
APIRET DosReleaseMutexSem(HMTX hmtx);                   // ERROR_NOT_OWNER from others

// ---- Queues ------------------------------------------------------------------------
#define QUE_FIFO 0
#define QUE_LIFO 1
#define QUE_PRIORITY 2
#define QUE_NOCONVERT_ADDRESS 0
#define QUE_CONVERT_ADDRESS 4
#define DCWW_WAIT 0
#define DCWW_NOWAIT 1

typedef struct _REQUESTDATA {
  PID pid;       // the writer's process id
  ULONG ulData;  // the writer's request code
} REQUESTDATA, *PREQUESTDATA;

// Names have the form "\QUEUES\name" and are unique on the machine among one
// user's processes: while a live process holds a name, creating it again fails with
// ERROR_QUE_DUPLICATE; the name is free again as soon as that process ends.
APIRET DosCreateQueue(PHQUEUE phq, ULONG ulPriority, PCSZ pszName);
APIRET DosOpenQueue(PPID ppid, PHQUEUE phq, PCSZ pszName);
APIRET DosCloseQueue(HQUEUE hq);
APIRET DosWriteQueue(HQUEUE hq, ULONG ulRequest, ULONG cbData, PVOID pbData, ULONG ulPriority);
// With DCWW_WAIT blocks until an element arrives; *ppbuf is a copy of the element's
// data that the reader frees with DosFreeMem.
APIRET DosReadQueue(HQUEUE hq, PREQUESTDATA pRequest, PULONG pcbData, PPVOID ppbuf, ULONG ulElement,
                    BOOL32 fWait, PBYTE pbPriority, HEV hsem);

// ---- Sessions ------------------------------------------------------------------------
#define SSF_RELATED_INDEPENDENT 0
#define SSF_RELATED_CHILD 1
#define SSF_FGBG_FORE 0
#define SSF_FGBG_BACK 1
#define SSF_TRACEOPT_NONE 0
#define SSF_INHERTOPT_SHELL 0
#define SSF_INHERTOPT_PARENT 1
#define SSF_TYPE_DEFAULT 0
#define SSF_CONTROL_VISIBLE 0x0000
#define SSF_CONTROL_INVISIBLE 0x0001
#define SSF_CONTROL_MAXIMIZE 0x0002
#define SSF_CONTROL_MINIMIZE 0x0004
#define SSF_CONTROL_NOAUTOCLOSE 0x0008
#define SSF_CONTROL_SETPOS 0x8000

typedef struct _STARTDATA {
  USHORT Length;
  USHORT Related;
  USHORT FgBg;
  USHORT TraceOpt;
  PSZ PgmTitle;
  PSZ PgmName;
  PBYTE PgmInputs;
  PBYTE TermQ;
  PBYTE Environment;
  USHORT InheritOpt;
  USHORT SessionType;
  PSZ IconFile;
  ULONG PgmHandle;
  USHORT PgmControl;
  USHORT InitXPos;
  USHORT InitYPos;
  USHORT InitXSize;
  USHORT InitYSize;
  USHORT Reserved;
  PSZ ObjectBuffer;
  ULONG ObjectBuffLen;
} STARTDATA, *PSTARTDATA;

// The termination element written to TermQ when a related child session ends.
typedef struct _SESSIONTERMINATION {
  USHORT idSession;
  USHORT usResultCode;  // exit status, or 128 + signal number
} SESSIONTERMINATION;

// Starts PgmName with PgmInputs as a child in its own POSIX session; "CMD.EXE" with
// "/C command" runs /bin/sh -c "command". The new session's id (non-zero, 16 bits)
// is stored atomically through pidSession before the session can end; its end is
// written to TermQ for a related child. A program that cannot be started returns a
// non-zero code and writes no element. Sessions outlive the program.
APIRET DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid);

// ---- Must-complete sections and requests to end the process -------------------------
// SIGTERM, SIGINT and SIGHUP become one request to end, held back while any thread is
// inside a must-complete section and delivered when the last one leaves.
APIRET DosEnterMustComplete(PULONG pulNesting);
APIRET DosExitMustComplete(PULONG pulNesting);

// Extension: who acts on a request to end. The handler runs on the layer's signal
// thread; without one (or when it returns FALSE) the process ends at once, as the
// signal would have ended it. Installs the signal handling on first use: call it
// before any other thread is started.
typedef BOOL32 (*PFNENDREQUEST)(void);
APIRET DosSetEndRequestHandler(PFNENDREQUEST pfn);

// Extension: called on the signal thread as soon as a request to end is taken, also
// while a must-complete section holds it back (its result is not used).
APIRET DosSetEndRequestNotify(PFNENDREQUEST pfn);

// ---- Questions about a path, asked without changing anything (extensions) -------
#define PATHACC_CREATE_DELETE 0x0001  // a directory: files can be made and removed in it
#define PATHACC_EXECUTE 0x0002        // a file: it can be run

// Whether this process may do what flAccess names with the path: NO_ERROR,
// ERROR_ACCESS_DENIED (its permissions), ERROR_WRITE_PROTECT (a read-only file
// system) or the error of a path that is not there.
APIRET DosQueryPathAccess(PCSZ pszPath, ULONG flAccess);

// NO_ERROR when both paths lie on one file system, ERROR_NOT_SAME_DEVICE when not,
// or the error of a path that is not there.
APIRET DosQuerySameDevice(PCSZ pszPath1, PCSZ pszPath2);

// ---- The service manager (extension) ----------------------------------------------
// Tells the service manager that started the process (systemd: NOTIFY_SOCKET) about
// its state, in lines of "NAME=value" (READY=1, STATUS=..., STOPPING=1, WATCHDOG=1; see
// sd_notify(3)). Without a service manager nothing is sent and NO_ERROR returned.
APIRET DosNotifyService(PCSZ pszState);
// The service manager's watchdog time in milliseconds (WATCHDOG_USEC, for this
// process), 0 when there is none: WATCHDOG=1 must be sent within it.
APIRET DosQueryServiceWatchdog(PULONG pulMilliseconds);

// ---- Memory ---------------------------------------------------------------------------
#define PAG_READ 0x0001
#define PAG_WRITE 0x0002
#define PAG_EXECUTE 0x0004
#define PAG_COMMIT 0x0010
#define OBJ_TILE 0x0040

// Committed, zero-filled memory (PAG_EXECUTE is not granted: no heap is executable).
APIRET DosAllocMem(PPVOID ppb, ULONG cb, ULONG flag);
APIRET DosFreeMem(PVOID pb);
