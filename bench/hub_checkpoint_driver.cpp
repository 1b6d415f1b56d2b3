// Takes a hub checkpoint the way the setup script's base update does, of
// the hub that lives under one home, for bench/hub_checkpoint.sh:
//
//   hub_checkpoint_driver <home> <destination>
//
// <home>/state/nexil/hub holds the registry, <home>/data/nexil/plugins the
// packages; the destination must not exist.
#include <cstdio>
#include <string>

#include "nexil/hub/checkpoint.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hub_checkpoint_driver <home> <destination>\n");
    return 2;
  }
  const std::string home = argv[1];
  nexil::hub::Env env;
  env.ConfigHome = home + "/config";
  env.State = home + "/state/nexil/hub";
  env.Plugins = home + "/data/nexil/plugins";
  if (auto r = env.Checkpoint(argv[2]); !r) {
    std::fprintf(stderr, "%s\n", r.error().Msg.c_str());
    return r.error().Code;
  }
  std::printf("%s\n", env.RegistryToken.c_str());
  return 0;
}
