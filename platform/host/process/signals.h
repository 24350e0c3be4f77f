// The signals that vorbik and its session wrapper act on, listed once: those
// that end a session, those that stop it, and what a spawned child gets back
// at its default. Every list and helper here is async-signal-safe.
#ifndef VORBIK_PLATFORM_HOST_PROCESS_SIGNALS_H
#define VORBIK_PLATFORM_HOST_PROCESS_SIGNALS_H

#include <array>
#include <csignal>
#include <cstddef>

template <size_t cA, size_t cB>
constexpr std::array<int, cA + cB> JoinSignals(const std::array<int, cA> &aiA, const std::array<int, cB> &aiB)
{
    std::array<int, cA + cB> ai = {};
    for (size_t i = 0; i < cA; i++)
        ai[i] = aiA[i];
    for (size_t i = 0; i < cB; i++)
        ai[cA + i] = aiB[i];
    return ai;
}

// An interrupt and a quit from the keyboard: the terminal sends them to its
// foreground group.
inline constexpr std::array<int, 2> aiKeyboardEndingSignals = {SIGINT, SIGQUIT};

// A termination request and a hang-up.
inline constexpr std::array<int, 2> aiRequestEndingSignals = {SIGTERM, SIGHUP};

// The signals that end vorbik and, while it waits, its related child's
// session; each ends a DOS session's emulator too.
inline constexpr std::array<int, 4> aiEndingSignals = JoinSignals(aiKeyboardEndingSignals, aiRequestEndingSignals);

// The stops of a job: from the keyboard, and for a read or a write of the
// terminal from the background. Each stops the related child's session with
// vorbik until vorbik is continued.
inline constexpr std::array<int, 3> aiStopSignals = {SIGTSTP, SIGTTIN, SIGTTOU};

// The signals that vorbik catches while a related child's session runs.
inline constexpr std::array<int, 7> aiCaughtSignals = JoinSignals(aiEndingSignals, aiStopSignals);

// What a spawned child gets back at its default: each of aiCaughtSignals
// that this process catches (one that its caller ignores stays ignored, as
// setsid(1) leaves it: a hang-up that nohup ignores), and these whatever
// they are (an ignored SIGCHLD would have the kernel reap the child's own
// children).
inline constexpr std::array<int, 1> aiDefaultInChild = {SIGCHLD};

template <size_t c>
void AddSignals(sigset_t *psigs, const std::array<int, c> &ai)
{
    for (int iSignal : ai)
        (void)sigaddset(psigs, iSignal);
}

#endif
