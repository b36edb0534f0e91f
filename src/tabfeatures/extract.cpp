// "tab.extract": what a tab shows, read by the ui folder's "extract.js" in
// the main frame's isolated world and in up to 20 child frames, or, for a PDF
// document, by the PDF text reader. Every wait ends at one deadline.
#include "tabfeatures/pagetools.h"

#include "core/profile.h"
#include "core/runtimejson.h"
#include "files/files.h"
#include "tabs/tabs.h"

#include <cmath>
#include <memory>
#include <vector>

namespace app::tb
{

namespace
{

constexpr std::uint64_t kDeadlineMs = 10000;
constexpr std::uint32_t kFrameTreeGuardMs = 3000;
constexpr std::size_t kMaxFrames = 20;
constexpr std::size_t kMaxFrameRawBytes = 7340032;
constexpr const char* kWorld = "zelt-extract";
constexpr const char* kTooLarge = "결과가 너무 큽니다(1 MB)";

// One running extraction, shared by every callback and timer of the request.
struct ExtractJob
{
    Call request;
    std::string tabId;
    std::int32_t maxChars = 0;
    std::uint64_t deadline = 0;
    bool done = false;
    bool mainDone = false;
    json mainResult;
    std::vector<json> frameResults;
    std::int32_t pending = 0;
    std::uint64_t timer = 0;

    // Milliseconds left until the deadline, at least 1.
    std::uint32_t Left() const
    {
        const std::uint64_t now = Tick();
        return now >= deadline ? 1 : static_cast<std::uint32_t>(std::max<std::uint64_t>(deadline - now, 1));
    }

    void Fail(const std::string& text)
    {
        if (done)
            return;
        done = true;
        CancelTimer(timer);
        request.fail(text);
    }

    void Finish()
    {
        if (done || !mainDone)
            return;
        done = true;
        CancelTimer(timer);
        json answer = std::move(mainResult);
        answer["pdf"] = false;
        json frames = json::array();
        for (json& slot : frameResults)
            if (!slot.is_null())
                frames.push_back(std::move(slot));
        answer["frames"] = std::move(frames);
        request.ok(std::move(answer));
    }
};

using Job = std::shared_ptr<ExtractJob>;

void PdfBranch(const Job& job)
{
    ReadPdfText(job->tabId, job->maxChars, job->Left(),
                [job](json result, std::string error)
                {
                    if (job->done)
                        return;
                    if (!error.empty())
                        return job->Fail(error);
                    std::string title;
                    if (Tab* tab = FindTab(job->tabId))
                    {
                        wchar_t* raw = nullptr;
                        if (SUCCEEDED(tab->webview->get_DocumentTitle(&raw)))
                            title = Take(raw);
                        else
                            CoTaskMemFree(raw);
                    }
                    const auto field = [&](const char* key) { return result.contains(key) ? result[key] : json(); };
                    job->done = true;
                    CancelTimer(job->timer);
                    job->request.ok(json{{"url", T16(TabUrl(job->tabId), 8192)},
                                         {"title", T16(title, 500)},
                                         {"lang", ""},
                                         {"description", ""},
                                         {"selection", ""},
                                         {"text", field("text")},
                                         {"length", field("length")},
                                         {"truncated", field("truncated")},
                                         {"pdf", true},
                                         {"frames", json::array()}});
                });
}

// A child frame's completion: the JSON text of what the script returned,
// which must be a string holding the JSON text of an object.
void FrameDone(const Job& job, std::size_t slot, std::int32_t frameNumber, HRESULT status, LPCWSTR result)
{
    if (job->done)
        return;
    try
    {
        // Measured before anything is converted: a hostile frame can return
        // hundreds of millions of units. Each unit is at least one byte of
        // UTF-8, so more units than the byte limit can never fit.
        if (SUCCEEDED(status) && result && wcsnlen(result, kMaxFrameRawBytes + 1) <= kMaxFrameRawBytes)
        {
            const std::string raw = U(result);
            if (raw.size() <= kMaxFrameRawBytes)
            {
                const json outer = ParseRuntimeJson(raw);
                if (outer.is_string())
                {
                    const json inner = ParseExtractInner(outer.get_ref<const std::string&>(), frameNumber);
                    if (inner.is_object())
                        job->frameResults[slot] =
                            json{{"url", inner["url"]}, {"title", inner["title"]}, {"text", inner["text"]}};
                }
            }
        }
    }
    catch (const std::exception&)
    {
        // An unusable frame is left out.
    }
    if (--job->pending <= 0)
        job->Finish();
}

void MainDone(const Job& job, const std::string& value, const std::string& error)
{
    if (job->done)
        return;
    if (!error.empty())
    {
        if (error == "시간 초과")
            return job->Fail("페이지 읽기 시간 초과(10초)");
        if (error == kCdpTooLarge)
            return job->Fail(kTooLarge);
        return job->Fail(error == "없는 탭" ? "없는 탭" : "페이지를 읽지 못했습니다");
    }
    json result;
    try
    {
        result = ParseExtractInner(value, job->maxChars);
    }
    catch (const BridgeError& e)
    {
        return job->Fail(e.what());
    }
    ProfileMark("extract.checked");
    if (!result.is_object())
        return job->Fail("페이지를 읽지 못했습니다");
    job->mainResult = std::move(result);
    job->mainDone = true;
    if (job->pending <= 0)
        return job->Finish();
    job->timer = After(job->Left(),
                       [job]
                       {
                           job->timer = 0;
                           job->Finish();
                       });
}

// The page branch. `frameId` is the main frame's id from the frame tree the
// PDF look read, empty when it gave none (no answer within the guard time, a
// failed call): the evaluation then reads the frame tree itself.
void StartExtract(const Job& job, const std::string& frameId)
{
    Tab* tab = FindTab(job->tabId);
    if (!tab)
        return job->Fail("없는 탭");

    const std::int32_t frameNumber = std::max<std::int32_t>(job->maxChars / 2, 1);
    // Written for the first frame handed the script: most pages have none.
    std::wstring child;
    std::size_t handed = 0;
    // References of our own: the list changes as frames come and go.
    std::vector<Ptr<ICoreWebView2Frame>> held;
    for (const auto& frame : tab->frames)
        held.push_back(frame.copy());
    for (const auto& frame : held)
    {
        if (handed >= kMaxFrames)
            break;
        if (!frame)
            continue;
        BOOL destroyed = FALSE;
        if (FAILED(frame->IsDestroyed(&destroyed)) || destroyed)
            continue;
        auto frame2 = Try<ICoreWebView2Frame2>(frame);
        if (!frame2)
            continue;
        if (child.empty())
            child = W(CallExpression(g_extractJs, std::to_string(frameNumber)));
        const std::size_t slot = job->frameResults.size();
        job->frameResults.push_back(nullptr);
        ++job->pending;
        ++handed;
        const HRESULT hr =
            frame2->ExecuteScript(child.c_str(), Handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                                     [job, slot, frameNumber](HRESULT status, LPCWSTR result)
                                                     {
                                                         FrameDone(job, slot, frameNumber, status, result);
                                                         return S_OK;
                                                     }));
        if (FAILED(hr))
            --job->pending;
    }

    // The answer is the evaluation's JSON text around the script's string, which
    // is at most 1 MB of UTF-8 and at most six units a byte once escaped: past
    // the frames' limit it cannot fit, and is refused before it is read.
    const std::string expression = CallExpression(g_extractJs, std::to_string(job->maxChars));
    auto done = [job](const std::string& value, const std::string& error) { MainDone(job, value, error); };
    if (frameId.empty())
        EvalIsolated(job->tabId, expression, kWorld, false, job->Left(), done, kMaxFrameRawBytes);
    else
        EvalIsolatedInFrame(job->tabId, frameId, expression, kWorld, false, job->Left(), done, kMaxFrameRawBytes);
}

// The main frame's id in a frame-tree answer; empty when it has none.
std::string MainFrameId(const json& result, const std::string& error)
{
    if (!error.empty() || !result.is_object())
        return {};
    const auto tree = result.find("frameTree");
    if (tree == result.end() || !tree->is_object())
        return {};
    const auto frame = tree->find("frame");
    if (frame == tree->end() || !frame->is_object())
        return {};
    const auto id = frame->find("id");
    return id != frame->end() && id->is_string() ? id->get<std::string>() : std::string();
}

bool ShowsPdf(const json& result, const std::string& error)
{
    if (!error.empty() || !result.is_object())
        return false;
    const auto tree = result.find("frameTree");
    if (tree == result.end() || !tree->is_object())
        return false;
    const auto frame = tree->find("frame");
    if (frame == tree->end() || !frame->is_object())
        return false;
    const auto mime = frame->find("mimeType");
    return mime != frame->end() && mime->is_string() && Lower(mime->get<std::string>()) == "application/pdf";
}

} // namespace

void Extract(Call& call)
{
    Tab* tab = GetTab(call);
    const auto maxChars = static_cast<std::int32_t>(std::floor(N(call.args, "maxChars", 1, 200000)));
    if (!LoadScript("extract.js", g_extractJs))
        throw BridgeError("페이지를 읽지 못했습니다");

    auto job = std::make_shared<ExtractJob>();
    job->request = call;
    job->tabId = tab->id;
    job->maxChars = maxChars;
    job->deadline = Tick() + kDeadlineMs;
    auto started = std::make_shared<bool>(false);

    const std::uint64_t guard = After(std::min<std::uint32_t>(kFrameTreeGuardMs, job->Left()),
                                      [job, started]
                                      {
                                          if (*started)
                                              return;
                                          *started = true;
                                          StartExtract(job, "");
                                      });
    CdpCore(tab->webview.get(), "Page.getFrameTree", json::object(),
            [job, started, guard](const json& result, const std::string& error)
            {
                ProfileMark("extract.frameTree");
                if (*started)
                    return;
                *started = true;
                CancelTimer(guard);
                if (ShowsPdf(result, error))
                    PdfBranch(job);
                else
                    StartExtract(job, MainFrameId(result, error));
            });
}

} // namespace app::tb
