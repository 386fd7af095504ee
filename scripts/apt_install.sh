# Sourced by the set-up scripts: apt_install PACKAGE... installs those not installed yet.
# Another apt (an unattended upgrade, a second build) may hold apt's locks for a while. install waits
# for them through DPkg::Lock::Timeout; update does not honour that option, so it is tried again
# for as long as only the lock stands in its way.
apt_install() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo="" waited=0 output
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    until output=$($sudo apt-get update -q 2>&1); do
        if ! grep -q "Could not get lock" <<<"$output" || [ "$waited" -ge 900 ]; then
            echo "$output" >&2
            return 1
        fi
        [ "$waited" -eq 0 ] && echo "apt is busy: another apt holds its lock; waiting for it (15 minutes at most)" >&2
        sleep 5
        waited=$((waited + 5))
    done
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends \
        "${missing[@]}"
}
