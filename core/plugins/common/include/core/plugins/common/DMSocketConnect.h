// DMConnectTCP: a TCP connection made within a time limit that can be given up.
#pragma once

#include <functional>
#include <string>

// A connected, blocking, close-on-exec TCP descriptor to host:port, or -1 (errno set:
// ETIMEDOUT at the deadline, ECANCELED when canceled() said so, else the connect error).
// Names are looked up on a thread of their own so the wait stays bounded; canceled is asked
// at least every 100 ms. Any thread; blocking.
int DMConnectTCP(const std::string& host, int port, double timeout, const std::function<bool()>& canceled = {});
