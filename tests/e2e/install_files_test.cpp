// `nexil cli install-files` as the setup script runs it: configuration
// files copied into a temporary HOME with their ledger, the ledger sorted,
// a named pipe refused at once, and a target that resolves into the Nix
// store left alone (in a private mount namespace that has one).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using testkit::Result;

class InstallFilesCli : public ::testing::Test {
 protected:
  Result cli(const V& args, const testkit::RunOptions& opts = {}) {
    V all = {"cli", "install-files"};
    all.insert(all.end(), args.begin(), args.end());
    return box.run("nexil", all, opts);
  }

  testkit::Sandbox box;
};

mode_t modeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(InstallFilesCli, ProbeAndUsage) {
  Result r = cli({"--probe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "install-files-v1\n");
  EXPECT_EQ(r.err, "");
  r = cli({"copy", "only-one"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "install-files: expected copy SOURCE TARGET LEDGER, backup-clashes DEFAULTS TARGET BACKUP, or sort-list "
            "SOURCE TARGET\n");
}

// The script's order: copies, one of them twice and one through the user's
// link, then the ledger sorted in place.
TEST_F(InstallFilesCli, CopiesThenSortsTheLedger) {
  const fs::path payload = box.root / "payload/dots/.config";
  testkit::write_file(payload / "starship.toml", "format = '$all'\n", fs::perms(0444));
  testkit::write_file(payload / "foot/foot.ini", "[main]\n");
  testkit::write_file(box.root / "dotfiles/foot.ini", "# the user's\n", fs::perms(0640));
  fs::create_directories(box.config / "foot");
  fs::create_symlink(box.root / "dotfiles/foot.ini", box.config / "foot/foot.ini");
  const fs::path ledger = box.state / "nexil/installed_listfile";

  for (const auto& [from, to] : std::vector<std::pair<fs::path, fs::path>>{
           {payload / "starship.toml", box.config / "starship.toml"},
           {payload / "foot/foot.ini", box.config / "foot/foot.ini"},
           {payload / "starship.toml", box.config / "starship.toml"}}) {
    Result r = cli({"copy", from.string(), to.string(), ledger.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_TRUE(fs::is_symlink(box.config / "foot/foot.ini"));
  EXPECT_EQ(testkit::read_file(box.root / "dotfiles/foot.ini"), "[main]\n");
  EXPECT_EQ(modeOf(box.root / "dotfiles/foot.ini"), 0640u);
  EXPECT_EQ(modeOf(box.config / "starship.toml"), 0644u);

  Result r = cli({"sort-list", ledger.string(), ledger.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(ledger),
            (box.config / "foot/foot.ini").string() + "\n" + (box.config / "starship.toml").string() + "\n");
  EXPECT_EQ(modeOf(ledger), 0600u);
}

TEST_F(InstallFilesCli, RefusesANamedPipeWithoutWaitingForAWriter) {
  const fs::path fifo = box.root / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  testkit::RunOptions opts;
  opts.timeout = std::chrono::seconds(10);
  Result r = cli({"copy", fifo.string(), (box.config / "x.conf").string(), (box.root / "ledger").string()}, opts);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "install-files: not a regular source file: " + fifo.string() + "\n");
  EXPECT_FALSE(fs::exists(box.config / "x.conf"));
  EXPECT_FALSE(fs::exists(box.root / "ledger"));
}

// A link into /nix/store/ is the user's system managing the file: nothing
// is copied and nothing recorded. The store exists only inside a private
// mount namespace over an overlay of the root, so the machine keeps none.
TEST_F(InstallFilesCli, LeavesATargetInTheNixStoreAlone) {
  if (auto why = testkit::needs_root("a private mount namespace with a Nix store in it")) GTEST_SKIP() << *why;
  const fs::path source = box.root / "source.conf";
  testkit::write_file(source, "shipped\n");
  fs::create_directories(box.config / "app");
  fs::create_symlink("/nix/store/abc-app/app.conf", box.config / "app/app.conf");
  const fs::path ledger = box.root / "ledger";
  const std::string script = R"sh(set -e
T=$(mktemp -d)
mount -t tmpfs none "$T"
mkdir "$T/up" "$T/wk" "$T/m"
mount -t overlay overlay -o "lowerdir=/,upperdir=$T/up,workdir=$T/wk" "$T/m"
# The overlay holds the root file system alone: the sandbox and the program
# may lie on others (a /tmp of its own, as tmpfs often is).
for d in "$(dirname "$2")" "$(dirname "$1")"; do mkdir -p "$T/m$d"; mount --rbind "$d" "$T/m$d"; done
mount -t proc proc "$T/m/proc"
mount --rbind /dev "$T/m/dev"
mkdir -p "$T/m/nix/store/abc-app"
printf 'from the store\n' > "$T/m/nix/store/abc-app/app.conf"
/usr/sbin/chroot "$T/m" /bin/sh -c '
  set +e
  "$0" cli install-files copy "$1" "$2" "$3"
  echo "status $?"
  cat /nix/store/abc-app/app.conf
  ls /nix/store/abc-app
  if [ -e "$3" ]; then echo "ledger written"; fi
' "$@"
)sh";
  testkit::RunOptions opts;
  opts.timeout = std::chrono::seconds(60);
  Result r = box.run("/usr/bin/unshare",
                     {"-m", "/bin/sh", "-c", script, "sh", (testkit::bin_dir() / "nexil").string(), source.string(),
                      (box.config / "app/app.conf").string(), ledger.string()},
                     opts);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "status 0\nfrom the store\napp.conf\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(ledger));
}

}  // namespace
