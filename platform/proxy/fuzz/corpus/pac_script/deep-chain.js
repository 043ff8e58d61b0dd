var head = {}; var p = head; for (;;) { p.next = {}; p = p.next; }
