// DMDesktopNotifier: one question to the user as a desktop notification with actions
// (org.freedesktop.Notifications on the session bus), answered or given up within a bound.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

class DMDesktopNotifier {
public:
    struct Question {
        std::string summary;
        std::string body;
        std::vector<std::pair<std::string, std::string>> actions;  // (key, label), in button order
        std::string icon;                                           // file path or icon name; may be empty
        double timeoutSeconds = 120.0;
    };
    enum class Outcome { Chosen, Dismissed, TimedOut, NoServer };
    struct Answer {
        Outcome outcome = Outcome::NoServer;
        std::string actionKey;  // for Chosen
        std::string reason;     // for a log line
    };
    // Blocks the calling thread (any thread) until the user chooses, dismisses, the time-out
    // passes or the server is found missing; the notification is closed at the time-out.
    static Answer ask(const Question& question);
};
