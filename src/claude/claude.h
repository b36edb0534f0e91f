// The Claude Code commands (claude.status, claude.login, claude.ask and
// claude.abort), registered by the module "claude" at start-up.
#pragma once

namespace app
{

// Registers the four commands again, for tests (which also pulls this source
// into a test program that links the core as a library).
void RunClaudeInitForTesting();

}  // namespace app
