#!/bin/sh
# The mail processor TAVRO runs after each batch. MailProc takes no arguments, so
# this wrapper carries them. hpt tosses whatever its inbound directories hold, so a
# run that finds nothing new does no harm; flock makes a second TAVRO's run wait
# until this one has finished.
FIDOCONFIG=/etc/fido/config
export FIDOCONFIG
exec flock /var/spool/ftn/toss.lock hpt toss
