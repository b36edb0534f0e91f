// "vault.list", "vault.delete" and "vault.clear": the UI's view of the saved
// logins. Passwords never leave the native side through them.
#include "vault/vault.h"

#include <algorithm>

namespace app
{

void VaultList(Call& call)
{
    const std::vector<Item> items = LoadVault();
    std::vector<const Item*> order;
    order.reserve(items.size());
    for (const Item& item : items)
        order.push_back(&item);
    // std::string compares as unsigned bytes: capitals sort before small letters.
    std::stable_sort(order.begin(), order.end(),
                     [](const Item* a, const Item* b)
                     {
                         if (a->origin != b->origin)
                             return a->origin < b->origin;
                         return a->username < b->username;
                     });
    json list = json::array();
    for (const Item* item : order)
        list.push_back({{"id", item->id},
                        {"origin", item->origin},
                        {"username", item->username},
                        {"updated", item->updated},
                        {"agent", item->agent},
                        {"used", item->used}});
    call.ok({{"items", std::move(list)}, {"agentOk", true}});
}

void VaultDelete(Call& call)
{
    const std::string id = Str(call.args, "id", 64);
    std::vector<Item> items = LoadVault();
    const auto gone = std::remove_if(items.begin(), items.end(), [&](const Item& item) { return item.id == id; });
    if (gone == items.end())
        throw BridgeError("없는 항목");
    items.erase(gone, items.end());
    SaveVault(items);
    call.ok();
}

void VaultClear(Call& call)
{
    ClearVault();
    call.ok();
}

} // namespace app
