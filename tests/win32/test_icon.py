#!/usr/bin/env python3
"""Writes an .ico file of 32-bit bitmaps, each of one colour, for the tests of branded patches.

    test_icon.py OUTPUT.ico SIZE:RRGGBB...
"""
import struct
import sys

imgs=[]
for image in sys.argv[2:]:
    size, colour = image.split(':'); size=int(size); rgb=int(colour,16)
    header=struct.pack('<IiiHHIIiiII',40,size,2*size,1,32,0,0,0,0,0,0)
    pixel=struct.pack('<BBBB',rgb&255,(rgb>>8)&255,rgb>>16,255)
    mask=b'\0'*(((size+31)//32*4)*size)
    imgs.append((size,header+pixel*size*size+mask))
out=struct.pack('<HHH',0,1,len(imgs)); off=6+16*len(imgs); data=b''
for size,b in imgs:
    out+=struct.pack('<BBBBHHII',size%256,size%256,0,0,1,32,len(b),off+len(data)); data+=b
open(sys.argv[1],'wb').write(out+data)
