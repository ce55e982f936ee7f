#include "guard/startup.hpp"

#include "guard/bypass.hpp"
#include "guard/environment.hpp"
#include "guard/file_primitives.hpp"
#include "guard/install.hpp"
#include "guard/platform.hpp"
#include "guard/state.hpp"

namespace guard {

void start() {
  GuardState& s = state();
  if (s.started) return;
  s.started = true;
  auto session = env_value("KORVANTIS_SESSION_ID");
  if (!session) session = env_value("MORDALE_SESSION_ID");
  if (!session) return;

  // The guard is linked into the program and started by its entry point; there is no search
  // path of start-up hooks to chain to.
  platform().prepare_trash_backend();
  if (platform().system == System::freedesktop) s.freedesktop = compute_freedesktop_state();

  s.saved = primitives();
  s.config = read_config(*session);
  s.bulk_replay = _load_bulk_replay_paths();
  s.temp_roots = _build_os_tmp_dirs();
  s.trash_program = TrashProgram::untried;
  s.broker_sequence = 0;
  s.host_op_depth = 0;
  install_wrappers();
  s.active = true;
}

bool active() {
  return state().active;
}

}  // namespace guard
