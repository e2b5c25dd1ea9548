// The handle record behind every HANDLE, and the calls common to all kinds of
// kernel object: closing, duplicating, the process and thread records.
//
// Each kind of object (event, mutex, semaphore, socket event, file, find,
// thread) lives in its own file and registers a HandleOps entry describing how
// it is waited on and destroyed, so CloseHandle and the waits dispatch through
// one table instead of switches spread over files.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/types.h>

#include "CommonL/WinTypes.h"

#define V_HANDLE_MAGIC 0xdac2f746u

enum v_handle_type_t : uint32_t {
  V_HANDLE_EVENT = 0,
  V_HANDLE_FILE = 1,
  V_HANDLE_PROCESS = 2,
  V_HANDLE_FIND = 3,
  V_HANDLE_SOCKET_EVENT = 4,
  V_HANDLE_SEMAPHORE = 5,
  V_HANDLE_THREAD = 6,
  V_HANDLE_MUTEX = 7,
  V_HANDLE_TYPE_COUNT
};

struct v_handle_t {
  uint32_t magic;
  uint32_t type;
  struct pollfd poll;  // what a wait hands to poll: an event's eventfd, a socket event's socket
  char* name;          // owned copy for named events and mutexes
  int global;          // the name begins with "Global"
  int manualReset;
  int refCount;
  union {
    struct {
      // Set and reset under the lock, so the flag always agrees with the
      // eventfd's counter: a check of the state reads the flag and needs no
      // system call, a wait polls the descriptor.
      pthread_mutex_t lock;
      int set;
    } event;
    struct {
      int socket;  // -1 until WSAEventSelect binds one
      uint8_t firstUse;
      long networkEvents;
      short returnedEvents;  // of the last wait, for WSAEnumNetworkEvents
    } socketEvent;
    sem_t semaphore;
    pthread_mutex_t mutex;
    pid_t processId;
    struct {
      pid_t threadId;
      pthread_t thread;
    } thread;
    void* state;  // file and find records keep their state here (owned by those calls)
  } u;
};

// How one kind of object behaves in waits and when its last reference goes.
struct HandleOps {
  // Releases the object's resources at reference count 0 and returns
  // CloseHandle's result; the record itself is freed by CloseHandle unless
  // keepRecord is set.
  BOOL (*destroy)(v_handle_t* handle, bool* keepRecord);
  // Waits on an object that can only be waited on alone (mutex, semaphore).
  DWORD (*waitAlone)(v_handle_t* handle, DWORD milliseconds);
  // WaitForMultipleObjects accepts it as its single handle (a mutex does, a
  // semaphore only through WaitForSingleObject).
  bool waitAloneInMultipleWaits;
  // Called on the handle a wait reports, with the poll events it returned
  // (socket events remember them).
  void (*signalled)(v_handle_t* handle, short returnedEvents);
  // When the kind keeps its state in memory (events): whether the object is
  // signalled now, taking it as a successful wait would (an auto-reset event
  // resets), without a system call unless it is taken. A wait whose poll saw
  // the object ready takes it through this too: false then means that another
  // waiter took it first. Null for the kinds a wait must poll to know.
  bool (*tryTake)(v_handle_t* handle);
};

// Registers the behaviour of one handle type (called by each object's file).
void RegisterHandleOps(v_handle_type_t type, const HandleOps* ops);
const HandleOps* GetHandleOps(uint32_t type);

// A zero-filled record with the magic, the type and reference count 1; NULL
// (logged) when out of memory.
v_handle_t* CreateHandleL(v_handle_type_t type);
void FreeHandleRecord(v_handle_t* handle);

// The record behind a HANDLE when it is live and of the given type; otherwise
// logs message at level 3, sets last error 6 and returns NULL. Nothing but the
// magic is read before it is checked.
v_handle_t* CheckHandle(HANDLE handle, v_handle_type_t type, const char* message);
bool IsLiveHandle(HANDLE handle);

BOOL CloseHandle(HANDLE handle);
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD desiredAccess, BOOL inheritHandle, DWORD options);
HANDLE GetCurrentProcess();

// Fills the calling thread's own record; thread entry trampolines call it first.
void PopulateThreadHandle();
v_handle_t* GetCurrentThreadRecord();
