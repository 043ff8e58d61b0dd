#pragma once
// The system-wide identifier of a thread, as log records print it.
//
//   uint64_t id = 0;
//   pthread_threadid_np(nullptr, &id);    // the calling thread
//
// Only the calling thread can be asked here (a null thread or pthread_self()); any other
// thread gives ESRCH. Returns 0 on success, else an errno value.

#include <pthread.h>

#include <cstddef>
#include <cstdint>

int pthread_threadid_np(pthread_t thread, uint64_t* threadId);
int pthread_threadid_np(std::nullptr_t thread, uint64_t* threadId);
