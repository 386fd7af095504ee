# Applies the static IPv4 address from config.json to the Wi-Fi station
# interface at every reset. Boards without networking report it and go on,
# so the REPL stays usable whatever the file says.
import json

CONFIG_FILE = "config.json"


def load_addresses():
    with open(CONFIG_FILE) as handle:
        config = json.load(handle)
    gateway = config["gateway"]
    # The file holds three addresses; the gateway answers DNS, as home routers do.
    return (config["ip"], config["subnet"], gateway, gateway)


def apply_static_address(addresses):
    try:
        import network
    except ImportError:
        print("no network module on this board; address", addresses[0], "not applied")
        return False
    try:
        wlan = network.WLAN(network.STA_IF)
        wlan.active(True)
        wlan.ifconfig(addresses)
    except (AttributeError, OSError, ValueError) as error:
        print("could not apply address", addresses[0], ":", error)
        return False
    print("static address", addresses[0], "applied")
    return True


def main():
    try:
        addresses = load_addresses()
    except (OSError, ValueError, KeyError) as error:
        print("cannot read", CONFIG_FILE, ":", repr(error))
        return
    apply_static_address(addresses)


main()
