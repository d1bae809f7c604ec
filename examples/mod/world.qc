// A world that greets the console and keeps a light flickering.

float flicker_count;

void() light_flicker_think =
{
	flicker_count = flicker_count + 1;
	if (random() < 0.5)
		dprint("flick\n");
	self.nextthink = time + 0.1;
};

void() worldspawn =
{
	dprint("hello from the example mod\n");
	self.think = light_flicker_think;
	self.nextthink = time + 1;
	setorigin(self, '0 0 0');
};
