// Screenshots against the runtime stand-in: the layout metrics, the scale of
// the capture, the second capture when the first is too wide, the failure
// texts and the single answer. The pictures are real JPEG files.
#include "tabfeatures/world.h"

#include "tabfeatures/jpeg.h"

#include "support/bridge.h"

namespace
{

using app::json;

// Each test sets up the runtime's answers with Metrics and Picture, then sends the command with
// Shoot. A layout answer stays in force for later shots until a newer one replaces it, while a
// picture is used up after its number of captures.
class Screenshot : public zt::FeatureTest
{
  protected:
    // The css values are in page pixels and deviceW is the same visual viewport in device pixels.
    // Their ratio gives the device factor: 1500 over 1000 is 1.5.
    void Metrics(double layoutW, double layoutH, double visualW, double visualH, double deviceW, double x = 0,
                 double y = 0)
    {
        control_.Call(
            {{"op", "devtools"},
             {"method", "Page.getLayoutMetrics"},
             {"result",
              {{"cssLayoutViewport", {{"clientWidth", layoutW}, {"clientHeight", layoutH}}},
               {"cssVisualViewport", {{"clientWidth", visualW}, {"clientHeight", visualH}, {"pageX", x}, {"pageY", y}}},
               {"visualViewport", {{"clientWidth", deviceW}}}}}});
    }
    // The next capture answers with a w by h picture.
    std::string Picture(int w, int h, int times = 1)
    {
        const std::string data = zt::Base64Of(zt::MakeJpeg(w, h));
        // Once `times` captures have used this answer, the next older one takes over. The retry
        // test stacks pictures this way.
        control_.Call(
            {{"op", "devtools"}, {"method", "Page.captureScreenshot"}, {"result", {{"data", data}}}, {"times", times}});
        return data;
    }
    json Shoot(const json& extra = json::object())
    {
        json args = extra;
        args["tabId"] = id_;
        return Send("tab.screenshot", args);
    }
};

// The expected scale is the target width over the visual width, divided by the device factor. The
// target is the limit, held between 320 and 1600, but not more than the layout width. With a limit
// of 100 it is 320, and 320 / 1000 gives 0.32.
TEST_F(Screenshot, TheViewportIsCapturedAtTheScaleOfTheWidthLimit)
{
    const struct
    {
        json maxWidth;
        double layoutW;
        double deviceW;
        double scale;
        const char* why;
    } cases[] = {
        {nullptr, 1000, 1000, 1.0, "target 1000, the layout width"},
        {nullptr, 2000, 1000, 1.28, "default limit 1280"},
        {100, 2000, 1000, 0.32, "limit raised to 320"},
        {5000, 2000, 1000, 1.6, "limit lowered to 1600"},
        {"wide", 2000, 1000, 1.28, "a string counts as 1280"},
        {true, 2000, 1000, 1.28, "a bool counts as 1280"},
        {nullptr, 1000, 1500, 1000.0 / 1500, "device factor 1.5"},
        {nullptr, 1000, 10000, 1.0, "a ratio of 10 counts as 1"},
        {nullptr, 1000, 200, 1.0, "a ratio of 0.2 counts as 1"},
    };
    for (const auto& c : cases)
    {
        // The count of one capture below holds only if the captures of earlier cases are gone from
        // the journal.
        control_.Call({{"op", "journal"}, {"clear", true}});
        Metrics(c.layoutW, 800, 1000, 700, c.deviceW, 5, 60);
        // A width of 320 does not exceed the smallest target in the table, so no case sets off a
        // second capture.
        const std::string data = Picture(320, 224);
        json extra = json::object();
        // A null in the table means that the argument is left out, not that null is sent.
        if (!c.maxWidth.is_null())
            extra["maxWidth"] = c.maxWidth;
        const json reply = Shoot(extra);
        ASSERT_TRUE(reply["ok"].get<bool>()) << c.why << " " << reply.dump().substr(0, 200);
        // w and h are the size of the picture itself, while cssW and cssH are the layout viewport,
        // not the visual one of 1000 by 700.
        EXPECT_EQ(reply["result"], (json{{"data", data}, {"w", 320}, {"h", 224}, {"cssW", c.layoutW}, {"cssH", 800.0}}))
            << c.why;
        const auto caps = Sent("Page.captureScreenshot");
        ASSERT_EQ(caps.size(), 1u) << c.why;
        EXPECT_NEAR(caps[0]["clip"]["scale"].get<double>(), c.scale, 1e-9) << c.why;
        EXPECT_EQ(caps[0]["clip"]["x"], 5.0);
        EXPECT_EQ(caps[0]["clip"]["y"], 60.0);
        EXPECT_EQ(caps[0]["clip"]["width"], 1000.0);
        EXPECT_EQ(caps[0]["clip"]["height"], 700.0);
        EXPECT_EQ(caps[0]["format"], "jpeg");
        EXPECT_EQ(caps[0]["quality"], 62);
        EXPECT_EQ(caps[0]["fromSurface"], true);
        EXPECT_EQ(caps[0]["captureBeyondViewport"], false);
    }
}

TEST_F(Screenshot, AFirstPictureMoreThanFifteenPercentTooWideIsTakenAgain)
{
    Metrics(1000, 800, 1000, 800, 1000);
    // The newest responder answers first.
    const std::string second = Picture(1001, 800);
    // Registered last, so the first capture gets it. 1200 is 1.2 times the target of 1000, and the
    // retry then gets the older picture, which is 1001 wide.
    Picture(1200, 960);
    const json reply = Shoot();
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump().substr(0, 200);
    EXPECT_EQ(reply["result"]["data"], second);
    auto caps = Sent("Page.captureScreenshot");
    ASSERT_EQ(caps.size(), 2u);
    // The second scale is corrected by what the first picture measured: 1.0 * 1000 / 1200, about
    // 0.833.
    EXPECT_NEAR(caps[1]["clip"]["scale"].get<double>(), 1.0 * 1000 / 1200, 1e-9);

    control_.Call({{"op", "journal"}, {"clear", true}});
    // Both captures get a picture 1.3 times too wide, so it is the count of two that shows the
    // retry took place and ended there.
    Picture(1300, 960);
    const std::string again = Picture(1300, 960);
    EXPECT_EQ(Shoot()["result"]["data"], again) << "a second one too wide is answered as it is";
    EXPECT_EQ(Sent("Page.captureScreenshot").size(), 2u) << "never a third";

    control_.Call({{"op", "journal"}, {"clear", true}});
    // 1150 over 1000 lies on the limit itself, and only a ratio above it asks for a second
    // capture.
    const std::string edge = Picture(1150, 920);
    EXPECT_EQ(Shoot()["result"]["data"], edge) << "exactly 1.15 times is fine";
    EXPECT_EQ(Sent("Page.captureScreenshot").size(), 1u);
}

TEST_F(Screenshot, FailuresAnswerOnceWithTheirTexts)
{
    EXPECT_EQ(Error("tab.screenshot", {{"tabId", "t0"}}), "없는 탭");
    Metrics(1000, 10, 1000, 800, 1000);
    EXPECT_EQ(Shoot()["error"], "탭 크기 없음") << "10 pixels high";
    Metrics(1000, 11, 1000, 11, 1000);
    Picture(100, 100);
    EXPECT_TRUE(Shoot()["ok"].get<bool>()) << "11 pixels are enough";
    // The layout size is large enough here, so the refusal comes from the visual width of 0 alone.
    Metrics(1000, 800, 0, 800, 1000);
    EXPECT_EQ(Shoot()["error"], "탭 크기 없음") << "no visual viewport";

    Metrics(1000, 800, 1000, 800, 1000);
    control_.Call(
        {{"op", "devtools"}, {"method", "Page.captureScreenshot"}, {"result", {{"data", "iVBORw0KGgoAAAANSUhEUg"}}}});
    EXPECT_EQ(Shoot()["error"], "화면을 찍지 못함") << "no JPEG";
    control_.Call({{"op", "devtools"}, {"method", "Page.captureScreenshot"}, {"result", {{"data", 5}}}});
    EXPECT_EQ(Shoot()["error"], "화면을 찍지 못함");
    // 3333336 base64 characters are 833334 groups of four, or 2500002 bytes. The text is also no
    // JPEG, so getting the size error shows that the size is judged before the content.
    control_.Call(
        {{"op", "devtools"}, {"method", "Page.captureScreenshot"}, {"result", {{"data", std::string(3333336, 'A')}}}});
    EXPECT_EQ(Shoot()["error"], "그림이 너무 큼");
    // Here the layout call itself fails, which gives the capture error and not the one about a
    // missing size.
    control_.Call({{"op", "devtools"}, {"method", "Page.getLayoutMetrics"}, {"result", nullptr}, {"hr", -2147467259}});
    EXPECT_EQ(Shoot()["error"], "화면을 찍지 못함");

    // The ten-second time-out runs before the metrics arrive; the page then
    // answers everything, and the shot must not be answered again.
    control_.Call({{"op", "journal"}, {"clear", true}});
    Metrics(1000, 800, 1000, 800, 1000);
    Picture(320, 224);
    zt::Answers late(win_, "tab.screenshot", {{"tabId", id_}});
    late.Run();
    ASSERT_FALSE(late.Any()) << "nothing answered yet";
    // The map is sorted by id, so its last entry has the highest one. This relies on ids that grow
    // and on the shot having armed the latest timer.
    const std::uint64_t timer = app::tb::g_timers.rbegin()->first;
    ASSERT_TRUE(zt::FireTimer(timer)) << "the ten-second time-out";
    // The late metrics get time to arrive here. Without this wait a second answer or a late
    // capture could come after the checks and go unnoticed.
    control_.Idle();
    zt::PumpFor(std::chrono::milliseconds(50));
    ASSERT_EQ(late.All().size(), 1u) << "every answer attempt, also those the bridge drops";
    EXPECT_EQ(late.All()[0].value("error", ""), "화면을 찍지 못함");
    EXPECT_TRUE(Sent("Page.captureScreenshot").empty()) << "nor a capture taken after the time-out";
}

// The command is called directly rather than through Shoot, which would wait for the reply and
// leave no moment to change the tab in between.
TEST_F(Screenshot, ATabGoneMeanwhileIsReported)
{
    Metrics(1000, 800, 1000, 800, 1000);
    std::string error;
    app::Call call;
    call.args = {{"tabId", id_}};
    call.window = win_;
    call.state = std::make_shared<app::CallState>();
    // A reply without an error becomes "?", so a wrong success ends the wait and fails at the
    // comparison instead of running into the time limit.
    call.state->reply = [&](const std::string& text) { error = json::parse(text).value("error", "?"); };
    app::tb::Screenshot(call);
    app::tb::Tab* tab = app::tb::FindTab(id_);
    tab->closing = true; // gone for every lookup by the time the metrics arrive
    const bool answered = zt::PumpUntil([&] { return !error.empty(); });
    // Put back before the assertion, which leaves the test on failure and would otherwise hand a
    // tab still marked as closing to the teardown.
    tab->closing = false;
    ASSERT_TRUE(answered);
    EXPECT_EQ(error, "없는 탭");
}

} // namespace
