// What a thread hands on to the threads it starts for its work (the log scope
// naming a tenant, say), without core knowing what it is: the library that owns
// such per-thread state registers how to capture it.
#pragma once

#include <functional>

namespace tandril {

// Runs a body on the new thread with the starting thread's state in force.
using ThreadWrapper = std::function<void(const std::function<void()>& body)>;

// Registers the capture, called on the starting thread; one per process.
void SetThreadInheritance(std::function<ThreadWrapper()> capture);
// The starting thread's state, to be put in force on a new thread; runs the body
// plainly when nothing is registered.
ThreadWrapper CaptureForThread();

}  // namespace tandril
