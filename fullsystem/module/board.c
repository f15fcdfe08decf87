// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * What only the real board has, for the emulated ARM926 machine: the board
 * I/O device (/dev/mirelio), the power button's key device (/dev/keyb), the
 * USB gadget's device with its "connected" attribute and "change" uevents,
 * an I2C adapter whose one chip is the fuel gauge at 0x13, and the board's
 * USB host controller path, announced when a USB device arrives on the
 * emulated machine's real (PCI) controller.
 *
 * The board's pins and its USB host port reach the outside through
 * /dev/boardline, which the harness's agent relays to the outside on its
 * own line: it reads "out A B C D", the output levels of the four PIO controllers
 * whenever one changes (the far end works the BT2 module's pins from them),
 * and "usb 1" or "usb 0" when a stick in the host port gets power or loses
 * it (the far end plugs the emulated machine's USB stick in or out).
 *
 * The state is set through /dev/boardctl by the test harness, the far end
 * of the board line and the scripts that play a user, one command per
 * write; reading /dev/boardctl gives the traffic every device saw, one line
 * per request, as the simulated board logs it:
 *
 *   connected N       the gadget attribute; sends "change" with
 *                     STATUS=connected (N = 1) or STATUS=suspended
 *   event A OBJ [S]   sends the uevent A (change, online or offline) of
 *                     OBJ (gadget or usb1), with STATUS=S when given, and
 *                     changes nothing: an event the tools must pass over
 *   key N             queues key code N on /dev/keyb
 *   power N           the power status word
 *   reg ADDR N        the word a register read at ADDR returns
 *   pio BASE OUT IN   the output levels of the PIO controller at BASE and
 *                     those of its pins driven from outside
 *   pioin BASE IN     only the latter (the BT2 module's PIO3, say)
 *   stick N           N = 1: a USB stick is in the host port; 0: none
 *   gauge REG B...    fuel-gauge register bytes from REG on (hex)
 *   nak N             N = 1: the gauge does not acknowledge the write that
 *                     starts its full-charge handshake
 *   clear             empties the traffic log
 */
#include <linux/fs.h>
#include <linux/i2c.h>
#include <linux/kfifo.h>
#include <linux/kobject.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/poll.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/usb.h>

/* The driver records, as the tools lay them out (32-bit ARM EABI). */
struct mirel_direct_access {
	__u32 address;
	__u32 value;
	__u8 width;
	__u8 reserved[3];
};

struct mirel_module_control {
	__u8 module;
	__u8 reserved[3];
	__s32 value;
};

#define MIRELIOC_SETLED _IOW('Y', 1, __s32)
#define MIRELIOC_GETLED _IOR('Y', 2, __s32)
#define MIRELIOC_GETSWITCH _IOR('Y', 3, __s32)
#define MIRELIOC_DIRECTREAD _IOR('Y', 7, __s32)
#define MIRELIOC_DIRECTWRITE _IOW('Y', 8, __s32)
#define MIRELIOC_MODULEPOWER _IOW('Y', 12, __s32)
#define MIRELIOC_MODULERESET _IOW('Y', 13, __s32)
#define MIRELIOC_BATTERY _IOW('Y', 14, __s32)
#define MIRELIOC_POWERSTATUS _IOR('Y', 15, __s32)
#define MIRELIOC_SETRELAY _IOW('Y', 16, __s32)
#define MIRELIOC_BATTERYCHARGE _IOR('Y', 19, __s32)
#define MIRELIOC_BATTERYADC _IOR('Y', 20, __s32)
#define MIRELIOC_USBMODE _IOW('Y', 32, __s32)

#define GAUGE_ADDRESS 0x13
#define GAUGE_HANDSHAKE 0x47a
#define GAUGE_REQUEST 0x01
#define GAUGE_READY 0x02
#define READ_MARKER 0x80

#define LOG_SIZE 65536
#define LINE_SIZE 4096
#define REGISTERS 16

/* The PIO controllers' registers: set and clear outputs, read the levels. */
#define PIO_CONTROLLERS 4
#define PIO_BASE 0xfffff400u
#define PIO_SPAN 0x200u
#define PIO_SODR 0x30
#define PIO_CODR 0x34
#define PIO_PDSR 0x3c
#define USB_PORT_MODULE 11

static DEFINE_MUTEX(board_lock);
static char traffic[LOG_SIZE];
static size_t traffic_len;

static u32 power_status;
static int connected;
static bool gauge_nak;
static u8 gauge[2][256]; /* pages 0x00 and 0x04 */
static struct {
	u32 address;
	u32 value;
} registers[REGISTERS];
static unsigned int register_count;
static DEFINE_KFIFO(keys, u8, 64);
static DECLARE_WAIT_QUEUE_HEAD(key_wait);

static u32 pio_out[PIO_CONTROLLERS], pio_in[PIO_CONTROLLERS];
static bool port_power, stick_in, stick_powered;
static char line_out[LINE_SIZE]; /* what /dev/boardline has yet to give */
static size_t line_len;
static DECLARE_WAIT_QUEUE_HEAD(line_wait);

/* Callers hold board_lock. A full log keeps its beginning. */
static __printf(1, 2) void note(const char *fmt, ...)
{
	va_list args;
	int n;

	if (traffic_len >= LOG_SIZE - 1)
		return;
	va_start(args, fmt);
	n = vscnprintf(traffic + traffic_len, LOG_SIZE - traffic_len, fmt, args);
	va_end(args);
	traffic_len += n;
	if (traffic_len < LOG_SIZE - 1)
		traffic[traffic_len++] = '\n';
}

/* --- the board line: pin levels and the USB stick's power, to the outside --- */

/* Callers hold board_lock. A line that does not fit is dropped and logged. */
static __printf(1, 2) void announce(const char *fmt, ...)
{
	va_list args;
	int n;

	va_start(args, fmt);
	n = vsnprintf(line_out + line_len, LINE_SIZE - line_len, fmt, args);
	va_end(args);
	if (line_len + n + 1 >= LINE_SIZE) {
		line_out[line_len] = '\0';
		note("boardline full: dropped");
		return;
	}
	line_len += n;
	line_out[line_len++] = '\n';
	wake_up_interruptible(&line_wait);
}

static void announce_pins(void)
{
	announce("out 0x%08x 0x%08x 0x%08x 0x%08x", pio_out[0], pio_out[1], pio_out[2], pio_out[3]);
}

/* A stick in the host port shows on the bus only while the port has power. */
static void update_stick(void)
{
	bool powered = stick_in && port_power;

	if (powered != stick_powered)
		announce("usb %d", powered);
	stick_powered = powered;
}

static ssize_t boardline_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	size_t n;

	if (wait_event_interruptible(line_wait, READ_ONCE(line_len) > 0))
		return -ERESTARTSYS;
	mutex_lock(&board_lock);
	n = min(count, line_len);
	if (copy_to_user(buf, line_out, n)) {
		mutex_unlock(&board_lock);
		return -EFAULT;
	}
	memmove(line_out, line_out + n, line_len - n);
	line_len -= n;
	mutex_unlock(&board_lock);
	return n;
}

static __poll_t boardline_poll(struct file *file, poll_table *wait)
{
	poll_wait(file, &line_wait, wait);
	return READ_ONCE(line_len) ? EPOLLIN | EPOLLRDNORM : 0;
}

static const struct file_operations boardline_fops = {
	.owner = THIS_MODULE,
	.read = boardline_read,
	.poll = boardline_poll,
	.llseek = noop_llseek,
};

static struct miscdevice boardline_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "boardline",
	.fops = &boardline_fops,
	.mode = 0600,
};

/* --- the gadget and the host controller, as the board's kernel names them --- */

static struct platform_device *udc_pdev, *ohci_pdev;
static struct kset *board_kset;
static struct kobject *gadget_kobj, *usb1_kobj, *port_kobj;

static void board_kobj_release(struct kobject *kobj)
{
	kfree(kobj);
}

static const struct kobj_type board_ktype = {
	.release = board_kobj_release,
	.sysfs_ops = &kobj_sysfs_ops,
};

/*
 * A kobject of our own kset below a platform device: its uevents carry the
 * board's device path, and the kset lets them through (the devices kset
 * filters out anything that is not a device on a bus).
 */
static struct kobject *board_kobject(struct kobject *parent, const char *name)
{
	struct kobject *kobj = kzalloc(sizeof(*kobj), GFP_KERNEL);

	if (!kobj)
		return NULL;
	kobj->kset = board_kset;
	if (kobject_init_and_add(kobj, &board_ktype, parent, "%s", name)) {
		kobject_put(kobj);
		return NULL;
	}
	return kobj;
}

static ssize_t connected_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%d\n", READ_ONCE(connected));
}

static struct kobj_attribute connected_attr = __ATTR_RO(connected);

static void set_connected(int value)
{
	char status[32];
	char *env[] = { status, NULL };

	WRITE_ONCE(connected, value);
	snprintf(status, sizeof(status), "STATUS=%s", value == 1 ? "connected" : "suspended");
	kobject_uevent_env(gadget_kobj, KOBJ_CHANGE, env);
	note("gadget connected=%d %s", value, status);
}

static const struct {
	const char *name;
	enum kobject_action action;
} event_actions[] = {
	{ "change", KOBJ_CHANGE },
	{ "online", KOBJ_ONLINE },
	{ "offline", KOBJ_OFFLINE },
};

static int send_event(char *args)
{
	char *action = strsep(&args, " ");
	char *object = args ? strsep(&args, " ") : NULL;
	struct kobject *kobj;
	char status[32];
	char *env[] = { args ? status : NULL, NULL };
	unsigned int i;

	if (!object)
		return -EINVAL;
	kobj = !strcmp(object, "gadget") ? gadget_kobj : !strcmp(object, "usb1") ? usb1_kobj : NULL;
	for (i = 0; kobj && i < ARRAY_SIZE(event_actions); ++i) {
		if (strcmp(action, event_actions[i].name))
			continue;
		snprintf(status, sizeof(status), "STATUS=%s", args ? args : "");
		kobject_uevent_env(kobj, event_actions[i].action, env);
		note("event %s %s%s%s", action, object, args ? " " : "", args ? status : "");
		return 0;
	}
	return -EINVAL;
}

/*
 * A device on the emulated machine's USB bus stands for a drive on the
 * board's host port: its "add" is announced under the board's controller.
 */
static int usb_event(struct notifier_block *nb, unsigned long action, void *data)
{
	struct usb_device *udev = data;

	if (!udev->parent)
		return NOTIFY_OK; /* a root hub */
	mutex_lock(&board_lock);
	if (action == USB_DEVICE_ADD && !port_kobj) {
		port_kobj = board_kobject(usb1_kobj, "1-1");
		if (port_kobj)
			kobject_uevent(port_kobj, KOBJ_ADD);
		note("usb add %s -> %s", dev_name(&udev->dev), port_kobj ? "1-1 announced" : "failed");
	} else if (action == USB_DEVICE_REMOVE && port_kobj) {
		kobject_put(port_kobj); /* sends "remove" */
		port_kobj = NULL;
		note("usb remove %s", dev_name(&udev->dev));
	}
	mutex_unlock(&board_lock);
	return NOTIFY_OK;
}

static struct notifier_block usb_nb = { .notifier_call = usb_event };

/* --- /dev/mirelio --- */

static u32 width_mask(u8 width)
{
	return width >= 4 ? 0xffffffffu : (1u << (8 * width)) - 1;
}

static u32 *register_slot(u32 address, bool create)
{
	unsigned int i;

	for (i = 0; i < register_count; ++i)
		if (registers[i].address == address)
			return &registers[i].value;
	if (!create || register_count == REGISTERS)
		return NULL;
	registers[register_count].address = address;
	registers[register_count].value = 0;
	return &registers[register_count++].value;
}

/* The PIO controller whose registers hold ADDRESS, or -1. */
static int pio_controller(u32 address)
{
	u32 offset = address - PIO_BASE;

	return offset < PIO_CONTROLLERS * PIO_SPAN ? offset / PIO_SPAN : -1;
}

/* A write to a controller's set or clear register drives its outputs. */
static bool pio_write(u32 address, u32 value)
{
	int c = pio_controller(address);
	u32 offset = address & (PIO_SPAN - 1), out;

	if (c < 0 || (offset != PIO_SODR && offset != PIO_CODR))
		return false;
	out = offset == PIO_SODR ? pio_out[c] | value : pio_out[c] & ~value;
	if (out != pio_out[c]) {
		pio_out[c] = out;
		announce_pins();
	}
	return true;
}

static bool pio_read(u32 address, u32 *value)
{
	int c = pio_controller(address);

	if (c < 0 || (address & (PIO_SPAN - 1)) != PIO_PDSR)
		return false;
	*value = pio_out[c] | pio_in[c];
	return true;
}

static long direct_access(unsigned int cmd, void __user *user)
{
	struct mirel_direct_access rec;
	u32 *slot;
	u32 value;

	if (copy_from_user(&rec, user, sizeof(rec)))
		return -EFAULT;
	if (rec.width != 1 && rec.width != 2 && rec.width != 4) {
		note("mirelio DIRECT address=0x%08x width=%u -> -1", rec.address, rec.width);
		return -EINVAL;
	}
	if (cmd == MIRELIOC_DIRECTWRITE && pio_write(rec.address, rec.value & width_mask(rec.width))) {
		note("mirelio DIRECTWRITE address=0x%08x value=0x%08x width=%u -> 0", rec.address, rec.value,
		     rec.width);
		return 0;
	}
	if (cmd == MIRELIOC_DIRECTREAD && pio_read(rec.address, &value)) {
		rec.value = value & width_mask(rec.width);
		note("mirelio DIRECTREAD address=0x%08x width=%u value=0x%08x -> 0", rec.address, rec.width,
		     rec.value);
		return copy_to_user(user, &rec, sizeof(rec)) ? -EFAULT : 0;
	}
	slot = register_slot(rec.address, cmd == MIRELIOC_DIRECTWRITE);
	if (cmd == MIRELIOC_DIRECTWRITE) {
		if (!slot)
			return -ENOSPC;
		*slot = rec.value & width_mask(rec.width);
		note("mirelio DIRECTWRITE address=0x%08x value=0x%08x width=%u -> 0", rec.address, rec.value,
		     rec.width);
		return 0;
	}
	rec.value = (slot ? *slot : 0) & width_mask(rec.width);
	note("mirelio DIRECTREAD address=0x%08x width=%u value=0x%08x -> 0", rec.address, rec.width, rec.value);
	return copy_to_user(user, &rec, sizeof(rec)) ? -EFAULT : 0;
}

static long module_control(unsigned int cmd, void __user *user)
{
	struct mirel_module_control rec;

	if (copy_from_user(&rec, user, sizeof(rec)))
		return -EFAULT;
	note("mirelio %s module=%u value=%d -> 0", cmd == MIRELIOC_MODULEPOWER ? "MODULEPOWER" : "MODULERESET",
	     rec.module, rec.value);
	if (cmd == MIRELIOC_MODULEPOWER && rec.module == USB_PORT_MODULE) {
		port_power = rec.value != 0;
		update_stick();
	}
	return 0;
}

static long put_word(const char *name, u32 value, void __user *user)
{
	note("mirelio %s 0x%08x -> 0", name, value);
	return put_user(value, (u32 __user *)user);
}

static long mirelio_request(unsigned int cmd, unsigned long arg)
{
	void __user *user = (void __user *)arg;

	switch (cmd) {
	case MIRELIOC_DIRECTREAD:
	case MIRELIOC_DIRECTWRITE:
		return direct_access(cmd, user);
	case MIRELIOC_MODULEPOWER:
	case MIRELIOC_MODULERESET:
		return module_control(cmd, user);
	case MIRELIOC_POWERSTATUS:
		return put_word("POWERSTATUS", power_status, user);
	case MIRELIOC_GETLED:
		return put_word("GETLED", 0, user);
	case MIRELIOC_GETSWITCH:
		return put_word("GETSWITCH", 0, user);
	case MIRELIOC_BATTERYCHARGE:
		return put_word("BATTERYCHARGE", 0, user);
	case MIRELIOC_BATTERYADC:
		return put_word("BATTERYADC", 0, user);
	case MIRELIOC_BATTERY:
		note("mirelio BATTERY 0x%02lx -> 0", arg);
		return 0;
	case MIRELIOC_USBMODE:
		note("mirelio USBMODE %lu -> 0", arg);
		return 0;
	case MIRELIOC_SETLED:
		note("mirelio SETLED %lu -> 0", arg);
		return 0;
	case MIRELIOC_SETRELAY:
		note("mirelio SETRELAY %lu -> 0", arg);
		return 0;
	default:
		note("mirelio ioctl 0x%08x -> -1", cmd);
		return -ENOTTY;
	}
}

static long mirelio_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	long result;

	mutex_lock(&board_lock);
	result = mirelio_request(cmd, arg);
	mutex_unlock(&board_lock);
	return result;
}

static const struct file_operations mirelio_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = mirelio_ioctl,
};

static struct miscdevice mirelio_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "mirelio",
	.fops = &mirelio_fops,
	.mode = 0600,
};

/* --- /dev/keyb: one byte per key event --- */

static ssize_t keyb_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	unsigned int copied;
	int err;

	if (count == 0)
		return 0;
	if (kfifo_is_empty(&keys)) {
		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		if (wait_event_interruptible(key_wait, !kfifo_is_empty(&keys)))
			return -ERESTARTSYS;
	}
	mutex_lock(&board_lock);
	err = kfifo_to_user(&keys, buf, count, &copied);
	if (!err && copied > 0)
		note("keyb read %u", copied);
	mutex_unlock(&board_lock);
	return err ? err : copied;
}

static __poll_t keyb_poll(struct file *file, poll_table *wait)
{
	poll_wait(file, &key_wait, wait);
	return kfifo_is_empty(&keys) ? 0 : EPOLLIN | EPOLLRDNORM;
}

static int keyb_open(struct inode *inode, struct file *file)
{
	mutex_lock(&board_lock);
	note("keyb open");
	mutex_unlock(&board_lock);
	return 0;
}

static const struct file_operations keyb_fops = {
	.owner = THIS_MODULE,
	.open = keyb_open,
	.read = keyb_read,
	.poll = keyb_poll,
	.llseek = noop_llseek,
};

static struct miscdevice keyb_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "keyb",
	.fops = &keyb_fops,
	.mode = 0600,
};

/* --- the fuel gauge behind its I2C adapter --- */

static u8 *gauge_byte(unsigned int page, unsigned int reg)
{
	if (reg > 0xff || (page != 0x00 && page != 0x04))
		return NULL;
	return &gauge[page >> 2][reg];
}

/* Appends one message to the log line in `line`, after a comma unless first. */
static void describe(char *line, size_t size, const struct i2c_msg *msg, bool first, bool data)
{
	size_t len = strlen(line);
	u16 i;

	len += scnprintf(line + len, size - len, "%s %02x/%04x %s", first ? "" : ",", msg->addr, msg->flags,
			 msg->flags & I2C_M_RD ? "r" : "w");
	if (msg->flags & I2C_M_RD)
		len += scnprintf(line + len, size - len, "%u", msg->len);
	for (i = 0; data && i < msg->len; ++i)
		len += scnprintf(line + len, size - len, " %02x", msg->buf[i]);
}

/*
 * Serves one message. A write of page and register sets the address for a
 * following read (the page's bit 7 and a third byte ask for a count); a write
 * of page, register and value stores the value.
 */
static int gauge_message(struct i2c_msg *msg, unsigned int *page, unsigned int *reg)
{
	u8 *byte;
	u16 i;

	if (msg->addr != GAUGE_ADDRESS)
		return -ENXIO;
	if (msg->flags & I2C_M_RD) {
		for (i = 0; i < msg->len; ++i) {
			byte = gauge_byte(*page, *reg + i);
			if (!byte)
				return -EIO;
			msg->buf[i] = *byte;
		}
		return 0;
	}
	if (msg->len < 2 || msg->len > 3)
		return -EIO;
	*page = msg->buf[0] & ~READ_MARKER;
	*reg = msg->buf[1];
	if (msg->len == 2 || (msg->buf[0] & READ_MARKER))
		return 0;
	byte = gauge_byte(*page, *reg);
	if (!byte)
		return -EIO;
	if ((*page << 8 | *reg) == GAUGE_HANDSHAKE && (msg->buf[2] & GAUGE_REQUEST)) {
		if (gauge_nak && !(msg->flags & I2C_M_IGNORE_NAK))
			return -ENXIO;
		*byte = msg->buf[2] | GAUGE_READY; /* calibrated at once */
		return 0;
	}
	*byte = msg->buf[2];
	return 0;
}

static int gauge_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	unsigned int page = 0, reg = 0;
	char line[256] = "RDWR";
	int i, err = 0;

	mutex_lock(&board_lock);
	for (i = 0; i < num && !err; ++i)
		err = gauge_message(&msgs[i], &page, &reg);
	for (i = 0; i < num; ++i)
		describe(line, sizeof(line), &msgs[i], i == 0, !err || !(msgs[i].flags & I2C_M_RD));
	note("i2c %s -> %d", line, err ? err : num);
	mutex_unlock(&board_lock);
	return err ? err : num;
}

static u32 gauge_functionality(struct i2c_adapter *adap)
{
	return I2C_FUNC_I2C | I2C_FUNC_PROTOCOL_MANGLING;
}

static const struct i2c_algorithm gauge_algo = {
	.master_xfer = gauge_xfer,
	.functionality = gauge_functionality,
};

static struct i2c_adapter gauge_adapter = {
	.owner = THIS_MODULE,
	.algo = &gauge_algo,
	.name = "board fuel gauge",
};

/* --- /dev/boardctl: the harness's commands and the traffic log --- */

static int gauge_command(char *args)
{
	unsigned int reg, value;
	char *word = strsep(&args, " ");
	u8 *byte;

	if (!word || kstrtouint(word, 16, &reg))
		return -EINVAL;
	while ((word = strsep(&args, " ")) && *word) {
		byte = gauge_byte(reg >> 8, reg & 0xff);
		if (!byte || kstrtouint(word, 16, &value) || value > 0xff)
			return -EINVAL;
		*byte = value;
		++reg;
	}
	return 0;
}

/* "pio BASE OUT IN" and "pioin BASE IN": ARGS is what follows BASE. */
static int pio_command(bool outputs, const char *base, char *args)
{
	char *word = strsep(&args, " ");
	unsigned int address, out = 0, in;
	int c;

	if (kstrtouint(base, 0, &address) || !word || (outputs && (kstrtouint(word, 0, &out) || !args)))
		return -EINVAL;
	if (kstrtouint(outputs ? args : word, 0, &in))
		return -EINVAL;
	c = pio_controller(address);
	if (c < 0 || address != PIO_BASE + c * PIO_SPAN)
		return -EINVAL;
	pio_in[c] = in;
	if (outputs && out != pio_out[c]) {
		pio_out[c] = out;
		announce_pins();
	}
	return 0;
}

static int board_command(char *line)
{
	char *verb = strsep(&line, " ");
	char *arg;
	unsigned int value, address;
	u8 code;
	u32 *slot;

	if (!strcmp(verb, "clear")) {
		traffic_len = 0;
		return 0;
	}
	if (!strcmp(verb, "gauge"))
		return line ? gauge_command(line) : -EINVAL;
	if (!strcmp(verb, "event"))
		return line ? send_event(line) : -EINVAL;
	arg = strsep(&line, " ");
	if (!arg)
		return -EINVAL;
	if (!strcmp(verb, "pio") || !strcmp(verb, "pioin"))
		return pio_command(!strcmp(verb, "pio"), arg, line);
	if (!strcmp(verb, "reg")) {
		if (kstrtouint(arg, 0, &address) || !line || kstrtouint(line, 0, &value))
			return -EINVAL;
		slot = register_slot(address, true);
		if (!slot)
			return -ENOSPC;
		*slot = value;
		return 0;
	}
	if (kstrtouint(arg, 0, &value))
		return -EINVAL;
	if (!strcmp(verb, "connected")) {
		set_connected(value);
	} else if (!strcmp(verb, "key")) {
		code = value;
		kfifo_put(&keys, code);
		note("keyb key 0x%02x", code);
		wake_up_interruptible(&key_wait);
	} else if (!strcmp(verb, "power")) {
		power_status = value;
	} else if (!strcmp(verb, "nak")) {
		gauge_nak = value != 0;
	} else if (!strcmp(verb, "stick")) {
		stick_in = value != 0;
		note("stick %s", stick_in ? "in" : "out");
		update_stick();
	} else {
		return -EINVAL;
	}
	return 0;
}

static ssize_t boardctl_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	char line[256];
	int err;

	if (count >= sizeof(line))
		return -EINVAL;
	if (copy_from_user(line, buf, count))
		return -EFAULT;
	line[count] = '\0';
	mutex_lock(&board_lock);
	err = board_command(strim(line));
	mutex_unlock(&board_lock);
	return err ? err : count;
}

static ssize_t boardctl_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	ssize_t n;

	mutex_lock(&board_lock);
	n = simple_read_from_buffer(buf, count, pos, traffic, traffic_len);
	mutex_unlock(&board_lock);
	return n;
}

static const struct file_operations boardctl_fops = {
	.owner = THIS_MODULE,
	.read = boardctl_read,
	.write = boardctl_write,
	.llseek = default_llseek,
};

static struct miscdevice boardctl_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "boardctl",
	.fops = &boardctl_fops,
	.mode = 0600,
};

/* --- set-up --- */

static void check_layouts(void)
{
	BUILD_BUG_ON(sizeof(struct mirel_direct_access) != 12);
	BUILD_BUG_ON(offsetof(struct mirel_direct_access, value) != 4);
	BUILD_BUG_ON(offsetof(struct mirel_direct_access, width) != 8);
	BUILD_BUG_ON(sizeof(struct mirel_module_control) != 8);
	BUILD_BUG_ON(offsetof(struct mirel_module_control, value) != 4);
	BUILD_BUG_ON(MIRELIOC_DIRECTWRITE != 0x40045908);
	BUILD_BUG_ON(MIRELIOC_DIRECTREAD != 0x80045907);
	BUILD_BUG_ON(MIRELIOC_USBMODE != 0x40045920);
}

static void board_teardown(void)
{
	if (port_kobj)
		kobject_put(port_kobj);
	if (usb1_kobj)
		kobject_put(usb1_kobj);
	if (gadget_kobj) {
		sysfs_remove_file(gadget_kobj, &connected_attr.attr);
		kobject_put(gadget_kobj);
	}
	if (board_kset)
		kset_unregister(board_kset);
	if (!IS_ERR_OR_NULL(ohci_pdev))
		platform_device_unregister(ohci_pdev);
	if (!IS_ERR_OR_NULL(udc_pdev))
		platform_device_unregister(udc_pdev);
}

static int board_paths(void)
{
	udc_pdev = platform_device_register_simple("at91_udc", -1, NULL, 0);
	ohci_pdev = platform_device_register_simple("at91_ohci", -1, NULL, 0);
	if (IS_ERR(udc_pdev) || IS_ERR(ohci_pdev))
		return -ENOMEM;
	board_kset = kset_create_and_add("board", NULL, kernel_kobj);
	if (!board_kset)
		return -ENOMEM;
	gadget_kobj = board_kobject(&udc_pdev->dev.kobj, "gadget");
	usb1_kobj = board_kobject(&ohci_pdev->dev.kobj, "usb1");
	if (!gadget_kobj || !usb1_kobj)
		return -ENOMEM;
	return sysfs_create_file(gadget_kobj, &connected_attr.attr);
}

static int __init board_init(void)
{
	int err;

	check_layouts();
	err = board_paths();
	if (err)
		goto fail_paths;
	err = misc_register(&boardctl_dev);
	if (err)
		goto fail_paths;
	err = misc_register(&mirelio_dev);
	if (err)
		goto fail_mirelio;
	err = misc_register(&keyb_dev);
	if (err)
		goto fail_keyb;
	err = misc_register(&boardline_dev);
	if (err)
		goto fail_line;
	err = i2c_add_adapter(&gauge_adapter);
	if (err)
		goto fail_i2c;
	usb_register_notify(&usb_nb);
	pr_info("board: devices ready, gauge on i2c-%d\n", gauge_adapter.nr);
	return 0;

fail_i2c:
	misc_deregister(&boardline_dev);
fail_line:
	misc_deregister(&keyb_dev);
fail_keyb:
	misc_deregister(&mirelio_dev);
fail_mirelio:
	misc_deregister(&boardctl_dev);
fail_paths:
	board_teardown();
	return err;
}

static void __exit board_exit(void)
{
	usb_unregister_notify(&usb_nb);
	i2c_del_adapter(&gauge_adapter);
	misc_deregister(&boardline_dev);
	misc_deregister(&keyb_dev);
	misc_deregister(&mirelio_dev);
	misc_deregister(&boardctl_dev);
	board_teardown();
}

module_init(board_init);
module_exit(board_exit);
MODULE_DESCRIPTION("Board-only devices of the emulated ARM926 board");
MODULE_LICENSE("Dual MIT/GPL");
