// "tab.screenshot" on real pages: the answer is a JPEG of what the page's
// visual viewport shows, fitted to the asked width, its size matching the
// page's own layout, its pixels the page's colours, also when the page has
// been scrolled.
#include "support/engineworld.h"

#include "support/base64.h"
#include "support/picture.h"
#include "support/pump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{

using app::json;

// Four quarters in colours of their own, fixed to the viewport.
const char kQuarters[] = R"(<!doctype html><title>Quarters</title><style>
html, body { margin: 0; height: 100%; background: #00c000 }
div { position: fixed; width: 50vw; height: 50vh; top: 0 }
#red { left: 0; background: #ff0000 } #blue { right: 0; background: #0000ff }
</style><div id="red"></div><div id="blue"></div>)";

// A tall white page with a yellow band far down.
const char kTall[] = R"(<!doctype html><title>Tall</title><style>
html, body { margin: 0; background: #ffffff }
#band { position: absolute; left: 0; top: 3000px; width: 100%; height: 300px; background: #ffff00 }
#end { position: absolute; top: 6000px; height: 1px; width: 1px }
</style><div id="band"></div><div id="end"></div>)";

const zt::Rgb kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 192, 0}, kYellow{255, 255, 0}, kWhite{255, 255, 255};

class EngineScreenshot : public zt::EngineTabTest
{
  protected:
    zt::Site site_{{
        {"/quarters", [](const zt::HttpRequest&) { return zt::Html(kQuarters); }},
        {"/tall", [](const zt::HttpRequest&) { return zt::Html(kTall); }},
    }};

    struct Shot
    {
        json answer;
        zt::Picture picture;
        double cssW = 0, cssH = 0; // the page's own layout viewport
    };

    // A screenshot at that width limit, checked against the page's layout
    // and decoded.
    Shot Take(const json& maxWidth)
    {
        Shot shot;
        json args = {{"tabId", id_}};
        if (!maxWidth.is_null())
            args["maxWidth"] = maxWidth;
        shot.answer = Ok("tab.screenshot", args);
        if (!shot.answer.is_object())
            return shot;
        const json layout = PageValue("[document.documentElement.clientWidth, document.documentElement.clientHeight]");
        shot.cssW = layout[0].get<double>();
        shot.cssH = layout[1].get<double>();
        EXPECT_EQ(shot.answer["cssW"].get<double>(), shot.cssW) << "the page's layout width";
        EXPECT_EQ(shot.answer["cssH"].get<double>(), shot.cssH) << "the page's layout height";
        const auto picture = zt::Decode(zt::Unbase64(shot.answer["data"].get<std::string>()));
        if (!picture)
        {
            ADD_FAILURE() << "the data is no picture: " << shot.answer["data"].get<std::string>().substr(0, 40);
            return shot;
        }
        shot.picture = *picture;
        EXPECT_EQ(shot.answer["w"], shot.picture.width) << "the width the picture has";
        EXPECT_EQ(shot.answer["h"], shot.picture.height) << "the height the picture has";
        const std::string data = shot.answer["data"];
        EXPECT_EQ(zt::Unbase64(data).substr(0, 3), std::string("\xFF\xD8\xFF", 3)) << "a JPEG";
        return shot;
    }

    // The mean colour of the picture around a point given in CSS pixels of
    // the viewport.
    static zt::Rgb Around(const Shot& shot, double cssX, double cssY)
    {
        const double scale = shot.picture.width / shot.cssW;
        const int x = static_cast<int>(cssX * scale), y = static_cast<int>(cssY * scale);
        return shot.picture.Mean(std::max(x - 4, 0), std::max(y - 4, 0), 9, 9);
    }
};

TEST_F(EngineScreenshot, TheViewportAtTheAskedWidthInThePagesColours)
{
    Open(site_.Url("/quarters"));
    const struct
    {
        json maxWidth;
        double limit;
    } cases[] = {{400, 400}, {100, 320}, {nullptr, 1280}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("maxWidth " + c.maxWidth.dump());
        const Shot shot = Take(c.maxWidth);
        if (shot.picture.width == 0)
            continue;
        const double wanted = std::min(shot.cssW, c.limit);
        EXPECT_NEAR(shot.picture.width, wanted, 2) << "fitted to the limit, never wider than the page";
        EXPECT_NEAR(shot.picture.height, shot.cssH * shot.picture.width / shot.cssW, 2) << "the viewport's shape";
        const zt::Rgb topLeft = Around(shot, shot.cssW / 4, shot.cssH / 4);
        const zt::Rgb topRight = Around(shot, shot.cssW * 3 / 4, shot.cssH / 4);
        const zt::Rgb bottom = Around(shot, shot.cssW / 2, shot.cssH * 3 / 4);
        EXPECT_TRUE(zt::Near(topLeft, kRed)) << zt::Text(topLeft);
        EXPECT_TRUE(zt::Near(topRight, kBlue)) << zt::Text(topRight);
        EXPECT_TRUE(zt::Near(bottom, kGreen)) << zt::Text(bottom);
    }
}

TEST_F(EngineScreenshot, AScrolledPageShowsWhatIsInView)
{
    Open(site_.Url("/tall"));
    ASSERT_EQ(PageValue("scrollTo(0, 2900); scrollY"), 2900);
    const Shot shot = Take(600);
    ASSERT_GT(shot.picture.width, 0);
    ASSERT_GT(shot.cssH, 450) << "the viewport holds the band and white below it";
    const zt::Rgb above = Around(shot, shot.cssW / 2, 50);  // page y 2950
    const zt::Rgb band = Around(shot, shot.cssW / 2, 250);  // page y 3150
    const zt::Rgb below = Around(shot, shot.cssW / 2, 440); // page y 3340
    EXPECT_TRUE(zt::Near(above, kWhite)) << zt::Text(above);
    EXPECT_TRUE(zt::Near(band, kYellow)) << zt::Text(band);
    EXPECT_TRUE(zt::Near(below, kWhite)) << zt::Text(below);
}

// At a zoom other than 1 the page lays out in a narrower viewport and the
// picture shows that viewport: less of the page, each thing larger.
TEST_F(EngineScreenshot, AZoomedScrolledPageShowsWhatIsInViewAtItsZoom)
{
    Open(site_.Url("/tall"));
    const double plainW = PageValue("document.documentElement.clientWidth").get<double>();
    const double plainH = PageValue("document.documentElement.clientHeight").get<double>();
    Ok("tab.zoom", {{"tabId", id_}, {"factor", 2}});
    ASSERT_TRUE(zt::PumpUntil([&] { return PageValue("devicePixelRatio") == 2; })) << "the page shows the zoom";
    ASSERT_EQ(PageValue("scrollTo(0, 2800); scrollY"), 2800);
    const Shot shot = Take(600);
    ASSERT_GT(shot.picture.width, 0);
    EXPECT_NEAR(shot.cssW, plainW / 2, 10) << "the layout is half as wide";
    EXPECT_NEAR(shot.cssH, plainH / 2, 10) << "and half as high";
    EXPECT_NEAR(shot.picture.width, std::min(shot.cssW, 600.0), 2) << "the picture is the zoomed viewport";
    // The view holds page y 2800 to 2800 + cssH: white above the band at
    // 3000, the band down to the bottom edge (at zoom 1 the bottom would
    // show page y 3400 and below, white again).
    const zt::Rgb above = Around(shot, shot.cssW / 2, 100);             // page y 2900
    const zt::Rgb band = Around(shot, shot.cssW / 2, 250);              // page y 3050
    const zt::Rgb bottom = Around(shot, shot.cssW / 2, shot.cssH - 10); // page y ~3090
    EXPECT_TRUE(zt::Near(above, kWhite)) << zt::Text(above);
    EXPECT_TRUE(zt::Near(band, kYellow)) << zt::Text(band);
    EXPECT_TRUE(zt::Near(bottom, kYellow)) << zt::Text(bottom);
}

} // namespace
