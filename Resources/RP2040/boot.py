# Runs first on every reset, before main.py. Deliberately does no work:
# a failure here would delay the USB REPL that the uploader talks to.
