// The application's activation: the program became the active application
// (one of its windows got the focus after another program had it).
#pragma once

#include <functional>

// Calls Handler on the UI thread at every activation.
void OnApplicationActivated(std::function<void()> Handler);
