// quillmarsh-publish: builds and edits the folder an update server publishes.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <CLI/CLI.hpp>

#include "publish/build.h"
#include "publish/serve.h"

namespace {

int fail(const std::string& error) {
  std::cerr << "quillmarsh-publish: " << error << "\n";
  return 1;
}

int run_build(const qm::BuildOptions& o) {
  auto result = qm::publish_build(o);
  if (auto* e = std::get_if<std::string>(&result)) return fail(*e);
  const auto& r = std::get<qm::BuildResult>(result);
  std::cerr << r.manifest.files.size() << " files, " << r.new_blobs << " new contents ("
            << r.new_bytes << " bytes)\n";
  std::cout << r.manifest_path << "\n";
  return 0;
}

int run_serve(const std::string& root, const std::string& bind, int port) {
  std::mutex mu;
  qm::TreeServer server(root, [&mu](const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    std::cout << line << std::endl;
  });
  std::string error;
  int bound = server.bind(bind, port, error);
  if (bound < 0) return fail(error);
  {
    std::lock_guard<std::mutex> lock(mu);
    std::cout << "serving " << root << " at http://" << bind << ":" << bound << std::endl;
  }
  server.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Publishes builds of the game and its packs for the launcher, and serves them."};
  app.require_subcommand(1);
  std::string root;
  auto add_root = [&root](CLI::App* cmd) {
    cmd->add_option("-r,--root", root, "The server folder (what the update address points at)")
        ->required();
  };

  qm::BuildOptions build;
  auto* cmd_build = app.add_subcommand("build", "Publish a folder as a build of the game or of a pack");
  add_root(cmd_build);
  cmd_build->add_option("folder", build.folder, "The build, as the player's install folder should hold it")
      ->required();
  cmd_build->add_option("-v,--version", build.version, "The build's version")->required();
  cmd_build->add_option("--pack", build.pack, "The pack id (leave out for the game)");
  cmd_build->add_option("--exe", build.exe, "The game's program, relative to the folder");
  cmd_build->add_option("--manifest", build.manifest,
                        "Where to write the manifest below the server folder "
                        "(default manifests/game-VERSION.json or manifests/pack-ID-VERSION.json)");
  cmd_build->add_flag("--replace", build.replace,
                      "Replace a manifest of that name that lists other files");

  std::string bind = "127.0.0.1";
  int port = 8080;
  auto* cmd_serve = app.add_subcommand("serve", "Serve a server folder over HTTP for local testing");
  add_root(cmd_serve);
  cmd_serve->add_option("-p,--port", port, "The port (0: any free port)")->capture_default_str();
  cmd_serve->add_option("--bind", bind, "The address to listen on")->capture_default_str();

  CLI11_PARSE(app, argc, argv);

  if (*cmd_build) {
    build.root = root;
    return run_build(build);
  }
  if (*cmd_serve) return run_serve(root, bind, port);
  return 0;
}
