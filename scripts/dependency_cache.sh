# Sourced by the build scripts: a cache of dependencies built once, outside the clone.
#
#   cached NAME BUILDER   builds NAME into $deps/NAME-<recipe> with BUILDER (a function given the
#                         folder) unless a finished build is there, and sets dependency_folder to it
#
# The caller defines deps (the cache folder), recipe_inputs (what a build is made of besides its
# builder function), say, die and seconds_since; a builder may write one line of what it fetched
# to file descriptor 3 (summary).
#
# Several builds may share one cache (two clones, a build beside the tests): each dependency is
# built under a lock of its own (flock on <folder>.lock), so a second build of the same recipe
# waits for the first and then takes its folder, instead of deleting the folder the first is
# building. A folder counts only once its build has finished (<folder>/.complete), so an
# interrupted build is simply done again.

# <recipe> is a digest of the builder function and recipe_inputs, so a changed recipe (or compiler)
# builds afresh beside the old folder, which is no longer used. The output goes to <folder>.log,
# shown (the end of it) only when the build fails.
dependency_folder=""
cached() {
    local name=$1 builder=$2 start status fetched recipe lock
    recipe=$( { declare -f "$builder"; recipe_inputs; } | sha256sum | cut -c1-12)
    local prefix=$deps/$name-$recipe
    local log=$prefix.log
    dependency_folder=$prefix
    [ -f "$prefix/.complete" ] && { say "$name: cached in $prefix"; return; }
    mkdir -p "$deps"
    exec {lock}>"$prefix.lock"
    if ! flock -n "$lock"; then
        say "$name: another build is making $prefix; waiting for it"
        flock "$lock"
    fi
    if [ -f "$prefix/.complete" ]; then
        exec {lock}>&-
        say "$name: cached in $prefix"
        return
    fi
    say "$name: building into $prefix (log: $log)"
    start=$(date +%s)
    rm -rf "$prefix"
    mkdir -p "$prefix"
    # errexit holds inside the builder only outside a condition, hence set +e around it.
    set +e
    fetched=$( (set -e; exec {lock}>&-; "$builder" "$prefix") 3>&1 >"$log" 2>&1 )
    status=$?
    set -e
    if [ $status -ne 0 ]; then
        exec {lock}>&-
        tail -n 40 "$log" >&2
        die "$name: failed (exit status $status); the whole log is $log"
    fi
    touch "$prefix/.complete"
    exec {lock}>&-
    say "$name: built in $(seconds_since "$start") s${fetched:+ from ${fetched//$'\n'/; }}"
}
