// Starts programs one after the other on the X server in $DISPLAY and, for
// each run, measures the time from process start until the first frame of
// its window is on the screen, the processor time it took until then, the
// time from a click on its close button until the process has exited, and
// its peak resident memory. Runs the programs alternately and prints the
// medians, and each program's ratio to the first one.
//
//   startup_bench RUNS WORKDIR NAME=PROGRAM ... (the first is the reference)
//
// The close button is clicked at (282, 339) in the window, where every
// program measured has it, wherever the window stands (with no window
// manager, where the program puts it; under Wine, below the frame Wine
// leaves room for).
#include "drawing.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int CloseX = 282;
constexpr int CloseY = 339;

struct Program {
    std::string name;
    std::string path;
    std::vector<double> toFrame;      // ms
    std::vector<double> cpuToFrame;   // ms
    std::vector<double> toExit;       // ms
    std::vector<double> peakRss;      // MiB
};

double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The processor time the process has taken so far, all its threads
// together (those that have ended too), in ms.
double processorTime(pid_t pid)
{
    clockid_t clock;
    timespec used{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0)
        return 0;
    return static_cast<double>(used.tv_sec) * 1e3 + static_cast<double>(used.tv_nsec) / 1e6;
}

bool intersects(const DrawnArea& area, const XWindowAttributes& window)
{
    return area.x < window.x + window.width && window.x < area.x + area.width && area.y < window.y + window.height &&
           window.y < area.y + area.height;
}

// Waits for the next event that `wanted` accepts; nothing on a time-out.
template <typename Wanted>
std::optional<XEvent> waitFor(Display* display, Clock::duration timeout, Wanted wanted)
{
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (wanted(event))
                return event;
        }
        pollfd fd{.fd = ConnectionNumber(display), .events = POLLIN, .revents = 0};
        poll(&fd, 1, 1);
    }
    return std::nullopt;
}

bool runOnce(Display* display, Program& program, const std::string& workDir)
{
    XSync(display, True); // drop events left from the run before
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(workDir.c_str()) != 0)
            _exit(127);
        execl(program.path.c_str(), program.path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s: %s\n", program.name.c_str(), what);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    };

    const auto mapped = waitFor(display, std::chrono::seconds(20), [](const XEvent& event) {
        return event.type == MapNotify && !event.xmap.override_redirect;
    });
    if (!mapped)
        return fail("no window appeared");
    const Window window = mapped->xmap.window;
    XWindowAttributes placed;
    if (!XGetWindowAttributes(display, window, &placed))
        return fail("its window went before it was drawn");
    const auto drawn = waitFor(display, std::chrono::seconds(20), [&](const XEvent& event) {
        const std::optional<DrawnArea> area = drawnArea(event);
        return area && intersects(*area, placed);
    });
    if (!drawn)
        return fail("its window was never drawn");
    const auto framed = Clock::now();
    const double processor = processorTime(pid);

    // Let it settle before the click.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    XTestFakeMotionEvent(display, -1, placed.x + CloseX, placed.y + CloseY, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
    const auto clicked = Clock::now();

    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto exited = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: did not exit cleanly\n", program.name.c_str());
        return false;
    }
    // The screen beneath is drawn again as the window goes: wait for that
    // before the next run watches the same place.
    waitFor(display, std::chrono::seconds(5), [&](const XEvent& event) {
        return event.type == DestroyNotify && event.xdestroywindow.window == window;
    });
    program.toFrame.push_back(milliseconds(framed - start));
    program.cpuToFrame.push_back(processor);
    program.toExit.push_back(milliseconds(exited - clicked));
    program.peakRss.push_back(static_cast<double>(usage.ru_maxrss) / 1024.0);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: startup_bench RUNS WORKDIR NAME=PROGRAM ...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const std::string workDir = argv[2];
    std::vector<Program> programs;
    for (int i = 3; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto equals = argument.find('=');
        programs.push_back({argument.substr(0, equals), argument.substr(equals + 1), {}, {}, {}, {}});
    }

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_bench: cannot open the display\n");
        return 1;
    }
    if (!reportDrawing(display)) {
        std::fprintf(stderr, "startup_bench: the X server does not report drawing (no DAMAGE extension)\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

    // Every other round runs them in reverse order, so that neither comes
    // always first after the other's exit.
    for (int run = 0; run < runs; ++run) {
        for (std::size_t i = 0; i < programs.size(); ++i) {
            Program& program = programs[run % 2 ? programs.size() - 1 - i : i];
            if (!runOnce(display, program, workDir))
                return 1;
        }
    }

    std::printf("%d runs each, medians\n\n", runs);
    std::printf("%-14s %14s %14s %14s %14s\n", "program", "to frame ms", "CPU to frame", "to exit ms",
                "peak RSS MiB");
    for (const Program& p : programs)
        std::printf("%-14s %14.1f %14.1f %14.1f %14.1f\n", p.name.c_str(), median(p.toFrame), median(p.cpuToFrame),
                    median(p.toExit), median(p.peakRss));
    const Program& base = programs.front();
    for (std::size_t i = 1; i < programs.size(); ++i) {
        const Program& p = programs[i];
        std::printf("\n%s / %s: to frame %.3f, CPU to frame %.3f, to exit %.3f, peak RSS %.3f\n", p.name.c_str(),
                    base.name.c_str(), median(p.toFrame) / median(base.toFrame),
                    median(p.cpuToFrame) / median(base.cpuToFrame), median(p.toExit) / median(base.toExit),
                    median(p.peakRss) / median(base.peakRss));
    }
    XCloseDisplay(display);
    return 0;
}
