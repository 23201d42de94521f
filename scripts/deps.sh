#!/usr/bin/env bash
# Installs the Debian packages the build (and, with --test, the tests) need.
# Runs apt-get only when something is missing.
set -euo pipefail

build_pkgs=(
  g++ cmake ninja-build pkg-config git lld
  libcli11-dev nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev
  libzip-dev libre2-dev libssl-dev libgumbo-dev
  # /etc/mime.types: the system's table of types that the local app server answers with.
  media-types
)
# Every peer the tests drive that Debian 12 packages; moto (the CloudWatch
# Logs service of the poller's tests) has none, and those tests skip without it.
test_pkgs=(
  googletest libgtest-dev libgmock-dev
  json-schema-test-suite python3 python3-yaml python3-botocore unzip zip curl
  # tmux: the pseudo-terminal of the authoring, terminal, shown-text and develop tests.
  tmux chromium zsh fish nodejs node-ajv
  # strace: tests put a signal or a failure at one chosen system call.
  strace
  clang-14 libclang-rt-14-dev llvm-14
)

pkgs=("${build_pkgs[@]}")
if [[ "${1:-}" == "--test" ]]; then
  pkgs+=("${test_pkgs[@]}")
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
