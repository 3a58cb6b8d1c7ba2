#!/usr/bin/env bash
# docker:build and docker:tag through the vorn binary, with the fake docker and ssh
# (FAKE_TOOL, testing/fake_tool.sh) first on PATH.
#   image_commands_test.sh VORN FAKE_TOOL
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh"
fake_tool=$2
mkdir -p "$work/bin" "$work/tmp"
for tool in docker ssh; do
  cp "$fake_tool" "$work/bin/$tool" && chmod +x "$work/bin/$tool"
done
export PATH="$work/bin:$PATH" TMPDIR="$work/tmp"
inspect='[image] [inspect] [--format] [{{index .Config.Labels "vorn.untrusted"}}] [--] [app:dev] '

# Untrusted local builds: the legacy builder under the untrusted label.
expect "untrusted build" 0 "" "" -- --untrusted docker:build --image=app:dev
check "the build line" test "$(tr '\n' ' ' <"$work/docker.log")" = \
  "[build] [--tag] [app:dev] [--label] [vorn.untrusted=1] [--] [.] pwd $work "
check "with the legacy builder" grep -qx 'DOCKER_BUILDKIT=0' "$work/docker.env"
rm -f "$work/docker.log" "$work/docker.env"
echo 'app:dev <no value>' >"$work/docker.images"
expect "an untrusted build over a trusted image" 1 "" \
  'untrusted docker:build cannot replace existing image "app:dev"; use a new tag' -- \
  --untrusted docker:build --image=app:dev
check "stops before the build" test ! -e "$work/docker.log"
echo 'app:dev 1' >"$work/docker.images"
expect "an untrusted build over an untrusted image" 0 "" "" -- \
  --untrusted docker:build --image=app:dev
check "builds" grep -qx '\[build\]' "$work/docker.log"
rm -f "$work/docker.log" "$work/docker.images"

# Trusted local builds: buildx in the context directory.
mkdir -p "$work/site/sub" "$work/site/empty"
printf 'FROM scratch\n' >"$work/site/Dockerfile"
printf 'bee' >"$work/site/sub/b.txt"
printf 'KEY=1\n' >"$work/site/.env"
expect "trusted build" 0 "" "" -- docker:build --image=app:1 --platform=linux/arm64 --context=site
check "the buildx line in the context" test "$(tr '\n' ' ' <"$work/docker.log")" = \
  "[buildx] [build] [--platform] [linux/arm64] [--tag] [app:1] [--load] [.] pwd $work/site "
check "with buildkit untouched" bash -c "! grep -q '^DOCKER_BUILDKIT=' '$work/docker.env'"
rm -f "$work/docker.log"
echo 4 >"$work/docker.status"
expect "a failing build keeps docker's status" 4 "" "command docker buildx build --tag app:1 --load . failed" -- \
  docker:build --image=app:1
rm "$work/docker.status"

# Remote builds: the archive of the context is ssh's standard input.
rm -f "$work/docker.log" "$work/ssh.lines"
expect "remote build" 0 "" "" -- docker:build --image=app:1 --ssh=deploy@host --context=site
check "the remote line" test "$(cat "$work/ssh.lines")" = \
  "'docker' 'buildx' 'build' '--tag' 'app:1' '--load' '-'"
check "the archive's entries" test "$(tar -tf "$work/docker.context" | tr '\n' ' ')" = \
  ".env Dockerfile empty sub sub/b.txt "
mkdir "$work/unpacked"
tar -xf "$work/docker.context" -C "$work/unpacked"
check "the archive's content" diff -r "$work/site" "$work/unpacked"
check "no archive is left" test -z "$(ls -A "$work/tmp")"
rm -f "$work/ssh.lines"
expect "remote build with a context" 0 "" "" -- docker:build --image=app:1 --ssh=deploy@host \
  --docker-context=prod --platform=linux/amd64 --context=site
check "the remote line with a context" test "$(cat "$work/ssh.lines")" = \
  "'docker' '--context' 'prod' 'buildx' 'build' '--platform' 'linux/amd64' '--tag' 'app:1' '--load' '-'"
echo "7" >"$work/ssh.answers"
expect "a failing remote build" 7 "" "" -- docker:build --image=app:1 --ssh=deploy@host --context=site
check "no archive is left after a failure" test -z "$(ls -A "$work/tmp")"
mkdir -p "$work/site/deep/er/.git"
expect "a repository deep in the context" 1 "" \
  "remote build context contains credentials or repository metadata" -- \
  docker:build --image=app:1 --ssh=deploy@host --context=site
rm -r "$work/site/deep"
ln -s /etc/passwd "$work/site/sub/link"
expect "a link in the context" 1 "" "remote build context contains non-regular file sub/link" -- \
  docker:build --image=app:1 --ssh=deploy@host --context=site
rm "$work/site/sub/link"
check "no archive is left after a refusal" test -z "$(ls -A "$work/tmp")"
expect "an untrusted remote build" 1 "" "remote builds require a trusted recipe" -- \
  --untrusted docker:build --image=app:1 --ssh=deploy@host --context=site

# Bad input.
rm -f "$work/docker.log" "$work/ssh.lines"
expect "no --image" 1 "" "--image is required" -- docker:build --ssh=host --platform=linux
expect "--ssh=host" 1 "" "--ssh must be user@host" -- docker:build --image=app --ssh=host
expect "--platform=linux" 1 "" '--platform "linux" must be os/arch[/variant]' -- \
  docker:build --image=app --platform=linux
expect "--context naming a file" 1 "" "is not a directory" -- \
  docker:build --image=app --context=site/Dockerfile
expect "--context leaving the project" 1 "" "must be within the current working directory" -- docker:build --image=app --context=..
check "docker never ran for bad input" test ! -e "$work/docker.log"

# Tags.
expect "tag" 0 "" "" -- docker:tag --source=app:1 --image=app:2 --docker-context=prod
check "the tag line" test "$(tr '\n' ' ' <"$work/docker.log")" = \
  "[--context] [prod] [image] [tag] [app:1] [app:2] pwd $work "
expect "tag over ssh" 0 "" "" -- docker:tag --source=app:1 --image=app:2 --ssh=deploy@host
check "the remote tag line" test "$(cat "$work/ssh.lines")" = "'docker' 'image' 'tag' 'app:1' 'app:2'"
expect "untrusted tag" 1 "" 'command "docker:tag" is not allowed in untrusted mode' -- \
  --untrusted docker:tag --source=app:1 --image=app:2
expect "tag --docker-path=/bin/docker" 1 "" "--docker-path must select a standard Docker executable" -- \
  docker:tag --source=app:1 --image=app:2 --docker-path=/bin/docker
expect "a bad --source" 1 "" '--source "-x" is not a valid image reference' -- \
  docker:tag --source=-x --image=app:2
check "the build help lists four options" test \
  "$("$vorn" help docker:build | grep -o -- '--[a-z-]*' | tr '\n' ' ')" = "--context --image --platform --ssh "
check "the tag help lists none" bash -c "! '$vorn' help docker:tag | grep -q -- '--'"
finish
