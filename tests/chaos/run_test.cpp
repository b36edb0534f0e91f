// The chaos run of the whole program (support/chaos.h) under a fixed seed and
// a bounded number of rounds: every request answered exactly once, every
// accepted stream ended exactly once, every tab settled and nothing left
// behind, after each round. A failure names the round, the seed, the command
// and what the round did to its tab; the longer run is bench/chaos_bench.
// The rounds go on from one test to the next in one program, two per test.
#include "files/fakeworker.h"
#include "support/chaos.h"

#include <gtest/gtest.h>

namespace
{

constexpr std::uint32_t kSeed = 40;
constexpr int kSteps = 60;
constexpr int kRoundsPerTest = 2;

class ChaosRun : public ::testing::Test
{
  protected:
    static zt::ChaosRun& Run()
    {
        static zt::ChaosRun run(zt::ChaosOptions{kSeed, kSteps, false});
        return run;
    }
    static void SetUpTestSuite() { ASSERT_TRUE(Run().Start()); }

    void Rounds()
    {
        for (int i = 0; i < kRoundsPerTest; ++i)
            for (const std::string& fault : Run().Round())
                ADD_FAILURE() << fault;
    }
};

// The first round also sets the baseline of timers, threads, handles and
// child processes that every later round is held to.
TEST_F(ChaosRun, RoundsOneAndTwo)
{
    Rounds();
}

TEST_F(ChaosRun, RoundsThreeAndFour)
{
    Rounds();
}

TEST_F(ChaosRun, RoundsFiveAndSixHaveRunEveryKindOfWait)
{
    Rounds();
    const auto& f = Run().figures();
    std::printf("%d rounds: %lld requests, %lld replies, %lld streams, %lld disruptions\n", f.rounds, f.requests,
                f.replies, f.streams, f.disruptions);
    EXPECT_EQ(f.rounds, 3 * kRoundsPerTest);
    EXPECT_GT(f.streams, 0) << "no stream was accepted: the run did not exercise them";
    EXPECT_GT(f.disruptions, 0);
}

} // namespace

// The program reads PDF documents in a worker process started from its own
// executable: this test is its own worker.
int main(int argc, char** argv)
{
    return zt::MainOrWorker(argc, argv);
}
