/*
 * Prints the serial ports libserialport finds, in its enumeration order,
 * one per line, tab separated:
 *
 *   name  transport  vid:pid  bus.address  manufacturer  product  serial
 *
 * Fields libserialport has no value for are printed as "-". Handy to see
 * what the production code would see, on the host or inside fakeboards.py.
 *
 * Build: gcc -Wall -o list_ports list_ports.c $(pkg-config --cflags --libs libserialport)
 */
#include <libserialport.h>
#include <stdio.h>

static const char *transport_name(enum sp_transport transport)
{
	switch (transport) {
	case SP_TRANSPORT_NATIVE:
		return "native";
	case SP_TRANSPORT_USB:
		return "usb";
	case SP_TRANSPORT_BLUETOOTH:
		return "bluetooth";
	}
	return "unknown";
}

static const char *or_dash(const char *text)
{
	return text ? text : "-";
}

int main(void)
{
	struct sp_port **ports;
	if (sp_list_ports(&ports) != SP_OK) {
		char *message = sp_last_error_message();
		fprintf(stderr, "list_ports: sp_list_ports failed: %s\n", or_dash(message));
		sp_free_error_message(message);
		return 1;
	}

	for (int i = 0; ports[i]; i++) {
		struct sp_port *port = ports[i];
		enum sp_transport transport = sp_get_port_transport(port);
		printf("%s\t%s\t", sp_get_port_name(port), transport_name(transport));

		int vid, pid, bus, address;
		/* Only USB ports carry ids; asking a native port would be an error. */
		if (transport == SP_TRANSPORT_USB
		    && sp_get_port_usb_vid_pid(port, &vid, &pid) == SP_OK
		    && sp_get_port_usb_bus_address(port, &bus, &address) == SP_OK)
			printf("%04x:%04x\t%d.%d\t", vid, pid, bus, address);
		else
			printf("-\t-\t");

		printf("%s\t%s\t%s\n",
		       or_dash(sp_get_port_usb_manufacturer(port)),
		       or_dash(sp_get_port_usb_product(port)),
		       or_dash(sp_get_port_usb_serial(port)));
	}

	sp_free_port_list(ports);
	return 0;
}
