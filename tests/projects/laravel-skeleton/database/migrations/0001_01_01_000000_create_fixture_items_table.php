<?php
return 'CREATE TABLE fixture_items (id INT PRIMARY KEY, name VARCHAR(64) NOT NULL)';
