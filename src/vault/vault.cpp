// The vault module: its three tab hooks (registered before those of page
// scripting, by the module order, so the channels are set up first in every
// tab) and its ten commands.
#include "vault/vault.h"

#include "tabs/tabs.h"

namespace app
{

namespace
{

void Init()
{
    OnTabCreated(SetupChannels);
    OnTabNavigationCompleted(OnVaultNavigation);
    OnTabClosed(ChannelsOnTabClosed);

    Register("import.scan", ImportScan);
    Register("import.run", ImportRun);
    Register("vault.list", VaultList);
    Register("vault.delete", VaultDelete);
    Register("vault.clear", VaultClear);
    Register("vault.importCsv", VaultImportCsv);
    Register("vault.fill", VaultFill);
    Register("vault.setAgent", VaultSetAgent);
    Register("vault.agentFill", VaultAgentFill);
    Register("vault.save", VaultSave);
}

const Module reg("vault", Init);

} // namespace

} // namespace app
