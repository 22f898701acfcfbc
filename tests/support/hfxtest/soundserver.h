#pragma once
// A private PulseAudio for tests and benchmarks: its own runtime folder and socket, anonymous
// clients, two null sinks ("mic", whose monitor is the default source, and "spk", the default
// sink), no real device, no session bus. The server and the tools run as children that end with
// this process, also when it crashes. start() points this process at it (PULSE_SERVER), so
// call it before PortAudio initialises; ALSA's default device then goes to it through the pulse
// plugin. The microphone is fed by the server (a sine module, or pacat into "mic"), the speaker is
// recorded from "spk.monitor".
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <hfxtest/tone.h>
#include <hfxtest/wait.h>

namespace hfx::test {

class SoundServer {
public:
    SoundServer() = default;
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;
    ~SoundServer() { stop(); }

    // Empty when the server, its tools and ALSA's pulse plugin are installed; else what is missing.
    static std::string missing()
    {
        std::string what;
        for (const char* tool : {"pulseaudio", "pactl", "pacmd", "parec", "pacat"})
            if (findTool(tool).empty())
                what += std::string(what.empty() ? "" : ", ") + tool;
        bool plugin = false;
        for (const char* dir : {"/usr/lib/x86_64-linux-gnu/alsa-lib", "/usr/lib/aarch64-linux-gnu/alsa-lib",
                                "/usr/lib/alsa-lib", "/usr/lib64/alsa-lib"})
            plugin = plugin || std::filesystem::exists(std::string(dir) + "/libasound_module_pcm_pulse.so");
        if (!plugin)
            what += std::string(what.empty() ? "" : ", ") + "ALSA's pulse plugin (libasound2-plugins)";
        return what.empty() ? what : "no sound server to test with: missing " + what + " (tools/setup installs them)";
    }

    bool start(std::string* error)
    {
        char templ[] = "/tmp/hfx-sound-XXXXXX";
        if (!::mkdtemp(templ)) {
            *error = "no temporary folder";
            return false;
        }
        m_dir = templ;
        m_server = "unix:" + m_dir + "/native";
        {
            std::ofstream conf(m_dir + "/server.pa");
            conf << "load-module module-native-protocol-unix socket=" << m_dir << "/native auth-anonymous=1\n"
                 << "load-module module-null-sink sink_name=mic\n"
                 << "load-module module-null-sink sink_name=spk\n"
                 << "set-default-source mic.monitor\n"
                 << "set-default-sink spk\n";
        }
        if (!startAgain(error)) {
            stop();
            return false;
        }
        ::setenv("PULSE_SERVER", m_server.c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        return true;
    }

    // After kill(): the server again on the same socket (the sine is not loaded again).
    bool startAgain(std::string* error)
    {
        if (m_running)
            return true;
        m_pid = spawn({"pulseaudio", "-n", "-F", m_dir + "/server.pa", "--exit-idle-time=-1", "--daemonize=no",
                       "--log-target=file:" + m_dir + "/server.log"});
        m_running = m_pid > 0;
        if (!m_running || !waitReady(true)) {
            *error = "the sound server did not start: " + log();
            kill();
            return false;
        }
        return true;
    }

    pid_t pid() const { return m_pid; }

    // Ends the server and waits until it no longer answers; its folder goes too.
    void stop()
    {
        if (m_dir.empty())
            return;
        kill();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
        m_dir.clear();
    }

    // Ends the server but keeps its folder (a device going away under a stream).
    void kill()
    {
        if (!m_running)
            return;
        finish(m_pid);
        m_pid = -1;
        m_running = false;
    }

    const std::string& server() const { return m_server; }
    const std::string& dir() const { return m_dir; }
    std::string log() const
    {
        std::ifstream in(m_dir + "/server.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Runs a tool of the server's (pactl, pacat, ...) against it; its exit code (-1: not run).
    int run(const std::vector<std::string>& args, const std::string& stdoutFile = {}) const
    {
        const pid_t pid = spawn(args, stdoutFile);
        if (pid <= 0)
            return -1;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Starts a tool without waiting; stdout to `stdoutFile` when given. End it with finish().
    pid_t spawn(const std::vector<std::string>& args, const std::string& stdoutFile = {}) const
    {
        const std::string path = findTool(args.at(0));
        if (path.empty())
            return -1;
        std::vector<std::string> env = {"HOME=" + m_dir, "XDG_RUNTIME_DIR=" + m_dir, "XDG_CONFIG_HOME=" + m_dir,
                                        "PULSE_SERVER=" + m_server,
                                        // No session bus: nothing to find, nothing started.
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + m_dir + "/no-bus",
                                        "PATH=/usr/bin:/bin"};
        std::vector<char*> argv, envp;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // Everything the child needs is made before fork: after it only plain system calls.
        const int out = stdoutFile.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                                           : ::open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            ::dup2(in, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::execve(path.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        if (out >= 0)
            ::close(out);
        if (in >= 0)
            ::close(in);
        return pid;
    }

    static void finish(pid_t pid)
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    // How many playback and record streams of an application the server holds corked (or, with
    // `corked` false, running); -1 when it does not answer.
    int streamsOf(const std::string& application, bool corked) const
    {
        int count = 0;
        for (const char* kind : {"sink-inputs", "source-outputs"}) {
            const std::string listing = m_dir + "/" + kind + ".txt";
            if (run({"pactl", "list", kind}, listing) != 0)
                return -1;
            std::ifstream in(listing);
            bool isCorked = false;
            for (std::string line; std::getline(in, line);) {
                if (line.find("Corked: ") != std::string::npos)
                    isCorked = line.find("Corked: yes") != std::string::npos;
                else if (line.find("application.name = \"" + application + "\"") != std::string::npos
                         && isCorked == corked)
                    ++count;
            }
        }
        return count;
    }

    // Records `rawFile` (s16le, mono, 44.1 kHz) from a source until finish().
    pid_t record(const std::string& source, const std::string& rawFile) const
    {
        return spawn({"parec", "-d", source, "--raw", "--format=s16le", "--rate=44100", "--channels=1",
                      "--latency-msec=10"},
                     rawFile);
    }

    // For a test's set-up: starts the server with the sine in the microphone sink. Empty when done;
    // else why not, with `missingPackages` set when it cannot run here at all (the test skips).
    std::string startWithTone(double hz, bool* missingPackages)
    {
        std::string why = missing();
        *missingPackages = !why.empty();
        if (why.empty() && !start(&why))
            return why;
        if (why.empty() && !playIntoMicrophone(hz))
            why = "the sine did not load: " + log();
        return why;
    }

    // The server's own sine into the microphone sink.
    bool playIntoMicrophone(double hz) const
    {
        return run({"pactl", "load-module", "module-sine", "sink=mic", "frequency=" + std::to_string(int(hz))}) == 0;
    }

    // Waits until the recording holds `skip` + `length` samples of steady sound (every 512-sample
    // block of them loud) and returns the last `length` of those; empty when none came in time. A
    // burst of sound followed by silence (a stream that failed and was opened again) is passed over.
    static std::vector<int16_t> soundIn(const std::string& rawFile, size_t skip, size_t length, int timeoutMs = 30000)
    {
        constexpr size_t kBlock = 512;
        std::vector<int16_t> sound;
        waitFor(
            [&] {
                const std::vector<int16_t> s = readRaw(rawFile);
                size_t start = 0;
                for (size_t i = 0; i + kBlock <= s.size(); i += kBlock) {
                    if (rms(s, i, kBlock) <= 1000.0) {
                        start = i + kBlock;
                        continue;
                    }
                    if (i + kBlock - start >= skip + length) {
                        sound.assign(s.begin() + long(start + skip), s.begin() + long(start + skip + length));
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return sound;
    }

    static std::vector<int16_t> readRaw(const std::string& rawFile)
    {
        std::ifstream in(rawFile, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<int16_t> samples(bytes.size() / 2);
        if (!samples.empty())
            std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

private:
    static std::string findTool(const std::string& name)
    {
        for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
            const std::string path = std::string(dir) + "/" + name;
            if (::access(path.c_str(), X_OK) == 0)
                return path;
        }
        return {};
    }

    // Waits (generously) until the server answers, or until it no longer does.
    bool waitReady(bool up) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const bool answers = run({"pactl", "info"}) == 0;
            if (answers == up)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string m_dir;
    std::string m_server;
    pid_t m_pid = -1;
    bool m_running = false;
};

} // namespace hfx::test
