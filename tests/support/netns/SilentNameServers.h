// A network of a test's own whose name servers take every question and never
// answer, as when a network's name servers have gone silent. The test process
// enters network and mount namespaces of its own, with only the loopback, and
// the resolver configuration of its view asks name servers on that loopback;
// the programs it starts see the same. Nothing leaves the namespace.
#pragma once

// Call before any thread exists: unshare() refuses a process with threads.
// `servers` name servers (127.0.0.1, 127.0.0.2, ...) and the resolver's
// `options` line (none when empty). False where the namespaces cannot be made.
bool enterSilentNameServers(int servers, const char *options = "");

// True once a question waits at one of those name servers: a look-up is under way.
bool aQuestionArrived();

// Inside those namespaces: packets to `address` (dotted IPv4, outside 127/8)
// leave by the namespace's loopback, whose stack then drops them as addressed to
// none of its own. A connection there gets no answer at all, neither a SYN-ACK
// nor a refusal, as behind a host that has gone silent. False where the route
// cannot be added.
bool routeIntoTheVoid(const char *address);

// The exit code that CTest takes for a skipped test (SKIP_RETURN_CODE).
enum { kSkippedExitCode = 77 };
