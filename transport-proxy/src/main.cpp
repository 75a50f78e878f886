// Relaybox: drives data channels for the processes of its user that proxy their channels.
#include <chrono>

#include "core/transport/ADMTransportProxy.h"

int main() { return ADMTransportProxyListener::runListener(std::chrono::seconds(30)); }
