#include "helper_thread.h"

#include <csignal>
#include <initializer_list>

namespace tarnwick {

bool start_helper_thread(pthread_t& thread, void* (*run)(void*), void* argument)
{
    // A new thread takes the signal mask of the thread that makes it.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    for (int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP}) {
        sigdelset(&all, fault);
    }
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = pthread_create(&thread, nullptr, run, argument) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

}  // namespace tarnwick
