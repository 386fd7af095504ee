# Light variant: soft grey window, white fields and a blue accent that darkens
# on hover, keeping white button text at WCAG AA contrast.
dict set ::zelbrim::theme::palettes light {
    bg             #f3f4f6
    raised         #ffffff
    field          #ffffff
    fg             #1d2127
    muted          #8a929c
    border         #c3c8cf
    hover          #e6e9ed
    pressed        #d6dadf
    accent         #1f6fd6
    accent_hover   #1a64c4
    accent_pressed #154f9a
    accent_fg      #ffffff
    accent_off     #c9d9ef
    accent_off_fg  #5f7390
}

if {"zelbrim-light" ni [ttk::style theme names]} {
    ttk::style theme create zelbrim-light -parent clam \
        -settings {::zelbrim::theme::configure_styles light}
}
