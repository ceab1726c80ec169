// Fixed texts of the qorv-base command line, kept in one place so their bytes can be reviewed.
#include "qorv-base/cmd/qorv-base/texts.h"

namespace qorv::cmd {

const std::string_view kBuiltinHub = "https://hub.quorvel.net";

const std::string_view kUsage =
    "qorv-base runs a crew of vantrel agents that can message each other.\n"
    "\n"
    "  qorv-base daemon [--db file] [--listen unix://path] [--vantrel unix://path] [--http 127.0.0.1:3970] [--config file]\n"
    "  qorv-base status\n"
    "  qorv-base crew add <name> [--cwd dir]\n"
    "  qorv-base crew list\n"
    "  qorv-base crew remove <name>\n"
    "  qorv-base agent add <crew> <name> [--image claude] [--role worker] [--instructions text] [--model name] [--effort name] [--heavy-model name] [--heavy-effort name] [--escalate]\n"
    "  qorv-base agent list <crew>\n"
    "  qorv-base agent model <crew> <name> <model>\n"
    "  qorv-base agent profile <crew> <name> [--model name] [--effort name] [--heavy-model name] [--heavy-effort name] [--escalate|--no-escalate]\n"
    "  qorv-base agent remove <crew> <name>\n"
    "  qorv-base agent restore <crew> <name>\n"
    "  qorv-base agent purge <crew> <name>\n"
    "  qorv-base agent start <crew> <name>\n"
    "  qorv-base agent stop <crew> <name>\n"
    "  qorv-base message send <crew> --from <agent> --to <agent> <text>\n"
    "  qorv-base message list <crew>\n"
    "  qorv-base memory put <crew> <key> --by <agent> <text>\n"
    "  qorv-base memory get <crew> [key]\n"
    "  qorv-base connector list\n"
    "  qorv-base connector add gmail|gdrive\n"
    "  qorv-base connector remove gmail|gdrive\n"
    "  qorv-base connector grant <crew> <agent> gmail|gdrive\n"
    "  qorv-base connector revoke <crew> <agent> gmail|gdrive\n"
    "  qorv-base login [--hub https://hub.quorvel.net] [--basename name] [--if-needed]\n"
    "  qorv-base version\n"
    "  qorv-base passwd [--config file] [--username name]\n"
    "  qorv-base hash-password\n"
    "\n"
    "The daemon is per Unix account and talks to that account's vantrel socket.\n"
    "It serves the operator UI on loopback: http://127.0.0.1:3970, or the next\n"
    "free port when that is taken (qorv-base status says which).\n"
    "After qorv-base login, the daemon keeps a tunnel to the hub, so\n"
    "https://alice-home.hub.quorvel.net reaches it (https://alice.hub.quorvel.net\n"
    "when it is the account's main base), and the page signs in with the hub\n"
    "account. Setting username and passwordHash in config.json (qorv-base passwd)\n"
    "uses a local password instead. Either one allows binding --http off loopback. The Unix socket stays open to the CLI and to agents.\n"
    "Agents are vantrel instances named qorv_<crew>_<agent>. A message starts the\n"
    "recipient if it is stopped, then queues a turn. --from operator is the person\n"
    "at the keyboard. Each crew starts with a coordinator named core, on a fast\n"
    "mid-tier model. It talks with you and delegates code and long analysis to\n"
    "workers. Images: claude, codex, opencode, antigravity.\n";

}  // namespace qorv::cmd
