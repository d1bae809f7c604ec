
#include "defs.qh"
void() main =
{
	local float i, j, n;
	for (i = 0; i < 4; i++)
	{
		if (i == 1)
			continue;
		j = 0;
		while (j < i)
		{
			n += j;
			if (n > 10)
				break;
			j = j + 1;
		}
	}
	do {
		n -= 3;
	} while (n > 0);
	if (n < -5)
		goto done;
	n = n * 2;
done:
	print(ftos(n), "\n");
};
