// The monitor-link suites' fixture: a private config home, the fake "start" that launches
// the settings test host, and the hosts it launched (killed at the end).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "monitor-link/DMMDeviceMonitorManager.h"
#include "monitor-link/DMMDeviceMonitorSettingsProxy.h"

// Each test gets its own temporary directory, and its paths reach the fake start through
// environment variables, which the child process inherits. A manager from makeManager runs that
// program when it needs the agent, and the program and the host it launches append to two logs
// there. The helpers read those logs afresh on each call, so counts follow the processes as they
// run. TearDown finds the hosts to kill through the same log.
class MonitorLinkTest : public ::testing::Test {
protected:
    static constexpr const char* kUser = "link user_1";

    void SetUp() override {
        // Hosts outlive the fake start that launched them: they become our children.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        // mkdtemp replaces the six X characters in place, so it needs this writable string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "monitor link-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        ::setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        ::setenv("DMM_FAKE_START_LOG", startLog().c_str(), 1);
        ::setenv("DMM_FAKE_HOST_LOG", hostLog().c_str(), 1);
        ::setenv("DMM_FAKE_HOST", SETTINGS_TEST_HOST, 1);
        ::setenv("DMM_FAKE_USER", kUser, 1);
        // The environment outlives a test, so a mode left at "fail" or "silent" is reset here.
        setMode("launch");
    }

    void TearDown() override {
        // The pids are read from start.log, so this must come before the directory is removed.
        for (pid_t pid : hosts()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }

    static void setMode(const char* mode) { ::setenv("DMM_FAKE_START_MODE", mode, 1); }

    std::shared_ptr<DMMDeviceMonitorManager> makeManager(std::string user = kUser, double connectTimeout = 10.0,
                                                         double cacheLifetime = 0.010) {
        DMMDeviceMonitorManager::Options options;
        options.cacheLifetime = cacheLifetime;
        options.userName = std::move(user);
        options.agentExecutable = FAKE_START;
        options.connectTimeout = connectTimeout;
        return DMMDeviceMonitorManager::createWithOptions(options);
    }

    std::string startLog() const { return dir_ + "/start.log"; }
    std::string hostLog() const { return dir_ + "/host.log"; }

    // A file that does not exist yet gives an empty list, so starts() is 0 before the first run.
    static std::vector<std::string> lines(const std::string& path) {
        std::vector<std::string> out;
        std::ifstream f(path);
        for (std::string line; std::getline(f, line);) out.push_back(line);
        return out;
    }
    int starts() const {
        int n = 0;
        for (const auto& l : lines(startLog())) n += l == "start";
        return n;
    }
    // In launch order: "host 4211" passes the prefix test and substr(5) leaves "4211".
    std::vector<pid_t> hosts() const {
        std::vector<pid_t> out;
        for (const auto& l : lines(startLog()))
            if (l.rfind("host ", 0) == 0) out.push_back(static_cast<pid_t>(std::stol(l.substr(5))));
        return out;
    }
    std::vector<std::string> hookLines() const {
        std::vector<std::string> out;
        for (const auto& l : lines(hostLog()))
            if (l != "ready") out.push_back(l);
        return out;
    }

    std::string dir_;
};
