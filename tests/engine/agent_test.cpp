// "tab.agent" on a real form: the ui folder's agent.js runs in the engine's
// isolated world "zelt-agent"; what its snapshot lists is what the page lays
// out, typing and clicking reach the page's own handlers and the server gets
// the form, marks show on the page and go again, and pointing clicks what is
// under the point.
#include "support/engineworld.h"

#include <gtest/gtest.h>

namespace
{

using app::json;

const char kForm[] = R"(<!doctype html><html><head><title>Sign up</title>
<style>body { margin: 0; font: 16px sans-serif } form, p, button { margin: 12px }</style></head><body>
<form id="f" method="post" action="/submit">
  <input id="name" name="name" aria-label="Your name">
  <select id="colour" name="colour"><option>red</option><option>blue</option></select>
  <input id="extra" type="hidden" name="extra" value="">
  <button id="send" type="submit">Send</button>
</form>
<p id="echo"></p>
<button id="counter" type="button" onclick="this.dataset.clicks = Number(this.dataset.clicks || 0) + 1">Count</button>
<p id="far" style="margin-top: 4000px"><a href="/elsewhere">out of sight</a></p>
<script>
document.getElementById("name").addEventListener("input", function (e) {
  document.getElementById("echo").textContent = "typed: " + e.target.value;
});
document.getElementById("f").addEventListener("submit", function () {
  document.getElementById("extra").value = "checked by the page";
});
</script></body></html>)";

// Controls whose texts hold a character of two UTF-16 units where the
// snapshot cuts, and a lone half the page's script put there, in a control,
// the title and the name of a frame (which every frame tree answer holds).
const char kHalves[] = R"(<!doctype html><title>Halves</title>
<button id="long">aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa😀</button>
<button id="half"></button>
<script>
document.getElementById("half").textContent = "x\ud800y";
document.title = "Halves\udc00";
const frame = document.createElement("iframe");
frame.name = "f\ud800";
document.body.appendChild(frame);
</script>)";

// A seat map: seats by each of the three marks a page may give them, one
// hidden, one out of sight, and a cell that is no seat.
const char kSeats[] = R"(<!doctype html><title>Seats</title>
<style>body { margin: 0; font: 16px sans-serif } .row > * { display: inline-block; width: 40px; height: 30px }</style>
<div class="row"><div id="a1" class="seat">A1</div><button id="a2" data-seat="A2">A2</button><span id="a3"
aria-label="Seat A3"></span><div id="aisle">aisle</div><div id="gone" class="seat" style="display: none">A5</div></div>
<div id="far" class="seat" style="margin-top: 4000px">Z9</div>)";

// A title as long as the page likes: two million characters, more than a
// snapshot's answer may hold.
const char kLongTitle[] = R"(<!doctype html><title>x</title><button>Go</button>
<script>document.title = "T".repeat(2000000);</script>)";

class EngineAgent : public zt::EngineTabTest
{
  protected:
    zt::Site site_{{
        {"/form", [](const zt::HttpRequest&) { return zt::Html(kForm); }},
        {"/seats", [](const zt::HttpRequest&) { return zt::Html(kSeats); }},
        {"/halves", [](const zt::HttpRequest&) { return zt::Html(kHalves); }},
        {"/long-title", [](const zt::HttpRequest&) { return zt::Html(kLongTitle); }},
        {"/submit", [](const zt::HttpRequest&) { return zt::Html("<title>Thanks</title><p>got it</p>"); }},
    }};

    json Agent(const std::string& op, const json& args = json::object())
    {
        return Ok("tab.agent", {{"tabId", id_}, {"op", op}, {"args", args.dump()}});
    }

    // The snapshot's item for the page's element of that id attribute, found
    // by its place: the item whose centre the page puts inside the element.
    json ItemOf(const json& snapshot, const std::string& elementId)
    {
        for (const json& item : snapshot["items"])
        {
            const std::string probe = "document.elementFromPoint(" + std::to_string(item["x"].get<int>()) + ", " +
                                      std::to_string(item["y"].get<int>()) + ")?.closest('[id]')?.id ?? null";
            if (PageValue(probe) == elementId)
                return item;
        }
        ADD_FAILURE() << "no item for #" << elementId << " in " << snapshot.dump();
        return json::object();
    }
};

TEST_F(EngineAgent, SnapshotTypeAndSubmitReachThePageAndTheServer)
{
    const std::string url = site_.Url("/form", "shop.test");
    Open(url);
    const json snap = Agent("snapshot");
    ASSERT_TRUE(snap.is_object());
    EXPECT_EQ(snap["ok"], true);
    EXPECT_EQ(snap["url"], url);
    EXPECT_EQ(snap["title"], "Sign up");
    ASSERT_EQ(snap["items"].size(), 4u) << "the visible controls only (not the hidden input, not the far link): "
                                        << snap.dump();

    const json name = ItemOf(snap, "name");
    const json send = ItemOf(snap, "send");
    EXPECT_EQ(name["tag"], "input");
    EXPECT_EQ(name["type"], "text");
    EXPECT_EQ(name["text"], "Your name");
    EXPECT_EQ(send["tag"], "button");
    EXPECT_EQ(send["text"], "Send");
    EXPECT_EQ(ItemOf(snap, "colour")["tag"], "select");
    const json rect = PageValue("(() => { const r = document.getElementById('send').getBoundingClientRect();"
                                " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
    EXPECT_EQ(json::array({send["x"], send["y"]}), rect) << "the centre the page lays the button out at";

    EXPECT_EQ(Agent("act", {{"id", name["id"]}, {"action", "type"}, {"text", "Ada Lovelace"}})["ok"], true);
    EXPECT_EQ(PageValue("document.getElementById('name').value"), "Ada Lovelace");
    EXPECT_EQ(PageValue("document.getElementById('echo').textContent"), "typed: Ada Lovelace")
        << "the page's own input handler saw the typing";

    const std::size_t from = States().size();
    EXPECT_EQ(Agent("act", {{"id", send["id"]}, {"action", "click"}})["ok"], true);
    const auto done = Loaded(site_.Url("/submit", "shop.test"), from);
    ASSERT_TRUE(done) << json(States()).dump();
    EXPECT_EQ((*done)["title"], "Thanks");
    const auto posted = site_.Seen("/submit");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].method, "POST");
    EXPECT_EQ(posted[0].body, "name=Ada+Lovelace&colour=red&extra=checked+by+the+page")
        << "the form as the page's submit handler left it";
}

TEST_F(EngineAgent, ASnapshotKeepsOnlyTheStartOfALongTitle)
{
    Open(site_.Url("/long-title", "shop.test"));
    const json snap = Agent("snapshot");
    ASSERT_TRUE(snap.is_object());
    EXPECT_EQ(snap["title"], std::string(500, 'T'));
    EXPECT_EQ(snap["items"].size(), 1u) << snap.dump().substr(0, 200);
}

TEST_F(EngineAgent, MarksShowOnThePageAndGoAgain)
{
    Open(site_.Url("/form"));
    const json snap = Agent("snapshot");
    const json name = ItemOf(snap, "name");
    const json send = ItemOf(snap, "send");
    const auto outline = [&](const char* element)
    {
        return PageValue(std::string("(() => { const s = getComputedStyle(document.getElementById('") + element +
                         "')); return [s.outlineStyle, s.outlineWidth, s.outlineColor]; })()");
    };
    const json marked = Agent("mark", {{"ids", {name["id"], send["id"]}}});
    EXPECT_EQ(marked["ok"], true);
    EXPECT_EQ(marked["count"], 2);
    EXPECT_EQ(outline("name"), (json{"solid", "2px", "rgb(232, 89, 12)"}));
    EXPECT_EQ(outline("send"), (json{"solid", "2px", "rgb(232, 89, 12)"}));
    EXPECT_EQ(outline("colour")[0], "none") << "only the marked ones";

    EXPECT_EQ(Agent("unmark", {{"ids", {name["id"]}}})["ok"], true);
    EXPECT_EQ(outline("name")[0], "none");
    EXPECT_EQ(outline("send")[0], "solid") << "still marked";
}

TEST_F(EngineAgent, PointClicksWhatIsUnderThePoint)
{
    Open(site_.Url("/form"));
    const json counter = ItemOf(Agent("snapshot"), "counter");
    const json hit = Agent("point", {{"x", counter["x"]}, {"y", counter["y"]}});
    EXPECT_EQ(hit["ok"], true) << hit.dump();
    EXPECT_EQ(hit["hit"]["id"], counter["id"]) << "the same element the snapshot named";
    EXPECT_EQ(hit["hit"]["tag"], "button");
    EXPECT_EQ(hit["hit"]["text"], "Count");
    EXPECT_EQ(PageValue("document.getElementById('counter').dataset.clicks"), "1") << "the page's own click handler";

    const json nothing = Agent("point", {{"x", -50}, {"y", -50}});
    EXPECT_EQ(nothing["ok"], false);
    EXPECT_EQ(PageValue("document.getElementById('counter').dataset.clicks"), "1");
}

// "seats" lists the seats the page shows, each placed where the page lays
// it out, and runs with the user's gesture as the page sees it ("mark" does
// not).
TEST_F(EngineAgent, SeatsListsTheShownSeatsWithTheUsersGesture)
{
    Open(site_.Url("/seats"));
    EXPECT_EQ(Agent("mark", {{"ids", json::array()}})["ok"], true);
    EXPECT_EQ(PageValue("navigator.userActivation.hasBeenActive"), false) << "marking gives no gesture";

    const json answer = Agent("seats");
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    ASSERT_EQ(answer["seats"].size(), 3u)
        << "the hidden seat, the one out of sight and the aisle are left out: " << answer.dump();
    const struct
    {
        const char* element;
        const char* tag;
        const char* text;
    } seats[] = {{"a1", "div", "A1"}, {"a2", "button", "A2"}, {"a3", "span", "Seat A3"}};
    for (std::size_t i = 0; i < 3; ++i)
    {
        const json& seat = answer["seats"][i];
        const std::string probe = "document.elementFromPoint(" + std::to_string(seat["x"].get<int>()) + ", " +
                                  std::to_string(seat["y"].get<int>()) + ")?.id ?? null";
        EXPECT_EQ(PageValue(probe), seats[i].element) << "the seat's centre lies on it: " << seat.dump();
        EXPECT_EQ(seat["tag"], seats[i].tag) << seat.dump();
        EXPECT_EQ(seat["text"], seats[i].text) << seat.dump();
        EXPECT_TRUE(seat["id"].is_number_integer()) << seat.dump();
    }
    EXPECT_EQ(PageValue("navigator.userActivation.hasBeenActive"), true) << "the seats ran with a gesture";
}

TEST_F(EngineAgent, ASnapshotCutsTextsInWholeCharacters)
{
    Open(site_.Url("/halves"));
    const json snap = Agent("snapshot");
    ASSERT_TRUE(snap.is_object()) << "a half character must not lose the whole snapshot";
    EXPECT_EQ(ItemOf(snap, "long")["text"], std::string(119, 'a')) << "the character the cut falls in is left out";
    EXPECT_EQ(ItemOf(snap, "half")["text"], "x\uFFFDy");
    EXPECT_EQ(snap["title"], "Halves\uFFFD");
}

} // namespace
