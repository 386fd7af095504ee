# Relays Tcl requests from the test process to a running Tk application with
# Tk's `send`, one request per line on stdin, one reply per line on stdout.
#
# Every string crosses the pipe as hex of its UTF-8 bytes, prefixed with "x"
# so an empty string is still a token; nothing can be mangled by quoting,
# newlines or characters outside ASCII.
#
#   request:  send   xAPP xWORD...   run the words as one command in APP
#             script xAPP xSCRIPT    run a script in APP
#             local  xSCRIPT         run a script in this client
#   "-list" after the verb asks for the result as a Tcl list, each element
#   hex-coded on its own.
#   reply:    CODE xRESULT  |  CODE xELEMENT...   (CODE 0 = ok, 1 = Tcl error)

# In a Windows tclsh (the tests under Wine) there is no Tk and no `send`: the
# application answers Tcl's dde under its name instead, which takes a script
# the same way.
if {[info commands send] eq ""} {
    package require dde
    proc send {-- app script} {
        return [dde eval $app $script]
    }
}
if {[info commands wm] ne ""} {
    wm withdraw .
}
# With a port number as its argument, the relay talks over a TCP connection to
# that port on 127.0.0.1 instead of stdin and stdout: a Windows tclsh under Wine
# cannot read a pipe as its standard input.
if {$argc > 0} {
    set input [socket 127.0.0.1 [lindex $argv 0]]
    set output $input
} else {
    set input stdin
    set output stdout
}
fconfigure $input -translation lf -encoding ascii -blocking 1
fconfigure $output -translation lf -encoding ascii -buffering line

proc hex {text} {
    return x[binary encode hex [encoding convertto utf-8 $text]]
}

proc unhex {token} {
    return [encoding convertfrom utf-8 [binary decode hex [string range $token 1 end]]]
}

proc run {verb tokens} {
    set args [lmap token $tokens {unhex $token}]
    switch -- $verb {
        send {
            set app [lindex $args 0]
            return [send -- $app [lrange $args 1 end]]
        }
        script {
            lassign $args app script
            return [send -- $app $script]
        }
        local {
            return [uplevel #0 [lindex $args 0]]
        }
        default {
            error "unknown request \"$verb\""
        }
    }
}

proc serve {} {
    if {[gets $::input line] < 0} {
        if {[eof $::input]} { exit 0 }
        return
    }
    set tokens [split [string trim $line] " "]
    set verb [lindex $tokens 0]
    set as_list [string match *-list $verb]
    set verb [string map {-list ""} $verb]
    set code [catch {run $verb [lrange $tokens 1 end]} result]
    if {$code == 0 && $as_list} {
        set code [catch {lmap element $result {hex $element}} encoded]
        if {$code == 0} {
            puts $::output "0 [join $encoded " "]"
            return
        }
        set result $encoded
    }
    puts $::output "[expr {$code == 0 ? 0 : 1}] [hex $result]"
}

fileevent $input readable serve
if {[info commands wm] eq ""} {
    vwait forever
}
