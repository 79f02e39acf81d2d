// Threads that work beside the main thread (a mapping's page toucher, the
// page makers of a large buffer) without taking its signals.
#pragma once

#include <pthread.h>

namespace tarnwick {

// Starts run(argument) on a thread of its own. Every signal meant for the
// process stays with the thread that handles them (the caller's); only the
// faults of the new thread's own work (SIGBUS, SIGSEGV, SIGFPE, SIGILL,
// SIGTRAP) reach it. False where no thread can be made: the caller then does
// the work itself.
bool start_helper_thread(pthread_t& thread, void* (*run)(void*), void* argument);

}  // namespace tarnwick
