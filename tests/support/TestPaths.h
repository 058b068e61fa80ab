#pragma once

// Where the tests find the peers' scripts and the programs they run.
//
// The paths are written at configure time into one generated source
// (build/<preset>/tests/TestPaths.cpp), not into compile definitions: no other
// object then depends on the checkout's folder, so the compiler cache serves
// a fresh clone in another folder.

namespace corvanta::test {

// The folder of the peer scripts (tests/peers).
const char* PeersDir();

// The service program built beside the tests.
const char* CorvantadPath();

}  // namespace corvanta::test
