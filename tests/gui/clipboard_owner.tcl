# Holds text on the X clipboard, as the program a user copied it from would, so that
# the tests can paste it into zelbrim with a real Ctrl+V.
#
# One request per line on stdin: "x" and the hex of the text's UTF-8 bytes (nothing
# can be mangled by quoting or encodings). The reply "ok" comes once the X server
# knows this client as the clipboard's owner; it then answers paste requests itself.

wm withdraw .
fconfigure stdin -translation lf -encoding ascii -blocking 1
fconfigure stdout -translation lf -encoding ascii -buffering line

proc serve {} {
    if {[gets stdin line] < 0} {
        if {[eof stdin]} { exit 0 }
        return
    }
    set text [encoding convertfrom utf-8 [binary decode hex [string range [string trim $line] 1 end]]]
    clipboard clear
    clipboard append -- $text
    # update ends with an XSync: the ownership has reached the server before the reply.
    update
    puts ok
}

fileevent stdin readable serve
