// The chaos run of the whole program (support/chaos.h) under a fixed seed and
// a bounded number of rounds: every request answered exactly once, every
// accepted stream ended exactly once, every tab settled and nothing left
// behind, after each round. A failure names the round, the seed, the command
// and what the round did to its tab; the longer run is bench/chaos_bench.
#include "files/fakeworker.h"
#include "support/chaos.h"

#include <gtest/gtest.h>

namespace
{

constexpr std::uint32_t kSeed = 40;
constexpr int kRounds = 6;

TEST(ChaosRun, EveryRequestIsAnsweredOnceAndEveryTabSettlesWhateverOvertakesIt)
{
    zt::ChaosRun run(zt::ChaosOptions{kSeed, 60, false});
    ASSERT_TRUE(run.Start());
    for (int i = 0; i < kRounds; ++i)
        for (const std::string& fault : run.Round())
            ADD_FAILURE() << fault;
    const auto& f = run.figures();
    std::printf("%d rounds: %lld requests, %lld replies, %lld streams, %lld disruptions\n", f.rounds, f.requests,
                f.replies, f.streams, f.disruptions);
    EXPECT_GT(f.streams, 0) << "no stream was accepted: the run did not exercise them";
}

} // namespace

// The program reads PDF documents in a worker process started from its own
// executable: this test is its own worker.
int main(int argc, char** argv)
{
    return zt::MainOrWorker(argc, argv);
}
