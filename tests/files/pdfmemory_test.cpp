// The PDF text worker when its memory runs out, as its parent sees it. This
// test program is its own worker (fakeworker.h): started with "--pdf-text N"
// and ZT_REFUSE_ABOVE set, it runs the real worker with the global operator
// new refusing every block larger than that many bytes, as the worker's job
// object refuses memory past its limit.
#include "core/app.h"
#include "files/fakeworker.h"
#include "files/pdfchild.h"
#include "files/pdfgen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{

std::atomic<std::size_t> g_refuseAbove{0};

} // namespace

void* operator new(std::size_t size)
{
    const std::size_t limit = g_refuseAbove.load(std::memory_order_relaxed);
    if (limit && size > limit)
        throw std::bad_alloc();
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return ::operator new(size);
}
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace
{

class PdfMemory : public ::testing::Test
{
  protected:
    void TearDown() override { SetEnvironmentVariableA("ZT_REFUSE_ABOVE", nullptr); }

    std::string Read(const std::string& pdf)
    {
        const app::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        std::string text, error;
        const bool ok = app::RunPdfChild(pdf, 100, app::PdfStop{stop.get(), nullptr}, text, error);
        return ok ? "text: " + text : error;
    }
};

TEST_F(PdfMemory, AWorkerOutOfMemorySaysSoAndNeverThatAPasswordIsNeeded)
{
    std::string pdf = zt::MakePdf({"padded"});
    pdf.resize(4 * 1048576, ' '); // white space after the end marker
    ASSERT_EQ(Read(pdf), "text: padded") << "the worker reads it when memory suffices";
    // Reading the input alone needs a block of more than 1 MiB.
    SetEnvironmentVariableA("ZT_REFUSE_ABOVE", "1048576");
    EXPECT_EQ(Read(pdf), "PDF 를 읽지 못했습니다: 메모리가 부족합니다");
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* limit = std::getenv("ZT_REFUSE_ABOVE"); limit && *limit)
        g_refuseAbove = std::strtoull(limit, nullptr, 10);
    return zt::MainOrWorker(argc, argv);
}
