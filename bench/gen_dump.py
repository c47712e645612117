#!/usr/bin/env python3
"""Writes a synthetic MariaDB dump of about SIZE megabytes (default 1024).

Per table: the DDL of a MariaDB 11 dump (Aria engine, uca1400 and nopad
collations, a named CHECK constraint, versioned comments, a view, a trigger
and a procedure with DEFINER clauses), then its data, half as long
extended INSERT lines (256 KiB to 1 MiB each, one statement per line) and
half in the one-row-per-line layout of mariadb-dump.

usage: gen_dump.py OUT [SIZE_MB]
"""
import random
import sys

DDL = """--
-- Table structure for table `{t}`
--

DROP TABLE IF EXISTS `{t}`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8mb4 */;
/*M!100616 SET @OLD_NOTE_VERBOSITY=@@NOTE_VERBOSITY, NOTE_VERBOSITY=0 */;
CREATE TABLE `{t}` (
  `id` bigint(20) unsigned NOT NULL AUTO_INCREMENT,
  `title` varchar(200) CHARACTER SET utf8mb4 COLLATE utf8mb4_uca1400_as_cs NOT NULL,
  `slug` varchar(200) CHARACTER SET utf8mb3 COLLATE utf8mb3_uca1400_ai_ci NOT NULL,
  `code` varchar(20) CHARACTER SET utf8mb3 COLLATE utf8_general_nopad_ci DEFAULT NULL,
  `body` mediumtext COLLATE uca1400_ai_ci,
  `qty` int(11) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `slug` (`slug`),
  CONSTRAINT `{t}_qty` CHECK (`qty` >= 0)
) ENGINE=Aria DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_uca1400_ai_ci PAGE_CHECKSUM=1 TRANSACTIONAL=1;
/*!40101 SET character_set_client = @saved_cs_client */;
/*!40000 ALTER TABLE `{t}` DISABLE KEYS */;
"""

TAIL = """/*!40000 ALTER TABLE `{t}` ENABLE KEYS */;
DELIMITER ;;
/*!50003 CREATE*/ /*!50017 DEFINER=`app`@`localhost`*/ /*!50003 TRIGGER `{t}_bi` BEFORE INSERT ON `{t}` FOR EACH ROW SET NEW.qty = GREATEST(NEW.qty, 0) */;;
DELIMITER ;
CREATE DEFINER=`root`@`localhost` PROCEDURE `{t}_count`(OUT n INT)
BEGIN SELECT COUNT(*) INTO n FROM `{t}`; END
/*!50001 CREATE ALGORITHM=UNDEFINED */
/*!50013 DEFINER=`app`@`%` SQL SECURITY DEFINER */
/*!50001 VIEW `{t}_v` AS select `id` AS `id`,`title` AS `title` from `{t}` */;
/*!100616 SET NOTE_VERBOSITY=@OLD_NOTE_VERBOSITY */;

"""

WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod "
         "tempor incididunt ut labore et dolore magna aliqua caf\\xc3\\xa9 "
         "na\\'ive DEFINER ENGINE CHECK utf8mb4").split()


def row(rnd, i):
    text = " ".join(rnd.choice(WORDS) for _ in range(rnd.randint(8, 60)))
    return "({},'{}','post-{}','C{}','{}',{})".format(i, text[:150], i, i % 997, text, i % 50)


def main():
    out = sys.argv[1]
    size = int(sys.argv[2]) * 1024 * 1024 if len(sys.argv) > 2 else 1024 * 1024 * 1024
    rnd = random.Random(7)
    rows = [row(rnd, i) for i in range(20000)]
    written = 0
    table = 0
    with open(out, "w", encoding="latin-1", newline="\n") as f:
        f.write("/*M!999999\\- enable the sandbox mode */ \n")
        f.write("/*!40101 SET NAMES utf8mb4 */;\n")
        while written < size:
            t = "t{}".format(table)
            table += 1
            parts = [DDL.format(t=t)]
            # Long extended INSERT lines.
            for _ in range(8):
                want = rnd.randint(256 * 1024, 1024 * 1024)
                line, n = [], 0
                while n < want:
                    r = rows[rnd.randrange(len(rows))]
                    line.append(r)
                    n += len(r) + 1
                parts.append("INSERT INTO `{}` VALUES {};\n".format(t, ",".join(line)))
            # One row per line.
            block = ["INSERT INTO `{}` VALUES\n".format(t)]
            n = 0
            while n < 4 * 1024 * 1024:
                r = rows[rnd.randrange(len(rows))]
                block.append(r + ",\n")
                n += len(r) + 2
            block[-1] = block[-1][:-2] + ";\n"
            parts.extend(block)
            parts.append(TAIL.format(t=t))
            chunk = "".join(parts)
            f.write(chunk)
            written += len(chunk)
        f.write("-- Dump completed\n")


if __name__ == "__main__":
    main()
