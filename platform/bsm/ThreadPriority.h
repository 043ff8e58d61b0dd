#pragma once
// The threads that carry process events run ahead of the machine's load: the lowest real-time
// priority where that is allowed (the kernel still keeps a share of every second for everyone
// else), else the highest share of the ordinary ones. A short-lived process is gone a few hundred
// microseconds after its exec, and a burst of them arrives at once; a thread that queues behind
// the machine's other work reads what the process showed too late and hands every record of the
// burst on late.
//
//   runAheadOfTheMachine();      // on the thread itself, at its start
//   runWithTheMachine();         // for work of its own that may take long

namespace platform::bsm {

void runAheadOfTheMachine();
// Back to the ordinary share, as every other thread runs.
void runWithTheMachine();

}  // namespace platform::bsm
