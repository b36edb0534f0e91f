// Password save offers: a login posted by a tab's top frame is kept in memory
// as a pending offer and announced to the UI ("vault.offer"); only the user's
// answer ("vault.save") writes it to the vault. An offer goes when it is
// answered, after two minutes, or when its tab closes; its password is
// zeroed as it goes. The password never leaves the native side.
#include "vault/vault.h"

#include "pagescript/tabx.h"
#include "tabs/tabs.h"

namespace app
{

std::map<std::string, Offer> g_offers;

namespace
{

constexpr std::uint32_t kOfferLifeMs = 120000;

} // namespace

void OnVaultOffer(const std::string& tabId, const std::string& contextOrigin, const std::string& username,
                  const std::string& password)
{
    if (!tabx::TabAlive(tabId) || TabIsBackground(tabId))
        return;
    if (tabx::StoreFlagOn("vault-off"))
        return;
    const tabx::Url url = tabx::ParseUrl(contextOrigin);
    if (!tabx::IsHttp(url))
        return;
    const std::string origin = tabx::OriginOf(url);
    const std::string page = VaultPageOrigin(tabId);
    if (page.empty() || !VaultOriginMatch(origin, page))
        return;
    if (!LoginFits(username, password))
        return;
    bool update = false;
    {
        const std::vector<Item> items = LoadVault();
        for (const Item& item : items)
        {
            if (item.origin != origin || item.username != username)
                continue;
            update = true;
            if (item.password.str() == password)
                return; // already saved
        }
    }
    for (const auto& [id, offer] : g_offers)
        if (offer.tab == tabId && offer.origin == origin && offer.username == username &&
            offer.password.str() == password)
            return;
    const std::string hex = tabx::RandomHex(6);
    if (hex.empty())
        return;
    const std::string id = "o" + hex;
    Offer& offer = g_offers[id];
    offer.tab = tabId;
    offer.origin = origin;
    offer.username = username;
    offer.password = password;
    // An offer that cannot expire would outlive every answer: drop it instead.
    if (!tabx::After(kOfferLifeMs, [id] { g_offers.erase(id); }))
    {
        g_offers.erase(id);
        return;
    }
    EmitTo(TabOwner(tabId), "vault.offer",
           {{"offerId", id}, {"tabId", tabId}, {"origin", origin}, {"username", username}, {"update", update}});
}

void DropTabOffers(const std::string& tabId)
{
    for (auto it = g_offers.begin(); it != g_offers.end();)
        it = it->second.tab == tabId ? g_offers.erase(it) : std::next(it);
}

void VaultSave(Call& call)
{
    const std::string offerId = Str(call.args, "offerId", 64);
    const bool accept = Bool(call.args, "accept", false);
    const auto it = g_offers.find(offerId);
    if (it == g_offers.end())
        throw BridgeError("없거나 만료된 제안");
    if (!accept)
    {
        g_offers.erase(it);
        return call.ok({{"saved", false}});
    }
    const Offer& offer = it->second;
    // A full vault takes no new login (it could not be written), but still
    // takes a new password for a login it holds; the offer stays pending.
    // The offer goes only once the login is on disk: a save that fails (the
    // file locked, keeping an unreadable one aside failed) throws past this
    // and leaves the offer for the user to accept again.
    ChangeVault(
        [&offer](std::vector<Item>& items)
        {
            if (!Upsert(items, offer.origin, offer.username, offer.password.str()))
                throw BridgeError(kVaultFull);
        });
    g_offers.erase(offerId);
    call.ok({{"saved", true}});
}

} // namespace app
