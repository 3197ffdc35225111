<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>AddressList</name>
    <message>
        <source>an empty item between commas</source>
        <translation>пустой элемент между запятыми</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not an address from 0 to 255 or a range FROM-TO of them</source>
        <translation>«%1» — не адрес от 0 до 255 и не диапазон ОТ-ДО из них</translation>
    </message>
    <message>
        <source>no address</source>
        <translation>ни одного адреса</translation>
    </message>
</context>
<context>
    <name>Connection</name>
    <message>
        <source>dev is empty: there is no port to open</source>
        <translation>dev пуст: открывать нечего</translation>
    </message>
    <message>
        <source>%1 has no port after the address: connects to port 0</source>
        <translation>%1: после адреса нет порта, соединение с портом 0</translation>
    </message>
    <message>
        <source>%1: only host:port is used; an IPv6 address goes in brackets, e.g. [::1]:10001</source>
        <translation>%1: берётся только хост:порт; адрес IPv6 пишется в скобках, например [::1]:10001</translation>
    </message>
    <message>
        <source>port &quot;%1&quot; is not a number: connects to port 0</source>
        <translation>порт «%1» не число: соединение с портом 0</translation>
    </message>
    <message>
        <source>port %1 is outside 0-65535: only its low 16 bits count, so it connects to %2</source>
        <translation>порт %1 вне 0–65535: берутся только младшие 16 бит, соединение с %2</translation>
    </message>
    <message>
        <source>&quot;%1&quot; has no &quot;=&quot; and is ignored</source>
        <translation>в «%1» нет «=», пункт пропускается</translation>
    </message>
    <message>
        <source>%1: the text from the second &quot;=&quot; on is ignored</source>
        <translation>%1: текст со второго «=» пропускается</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a key: keys are lower case, without blanks (%2)</source>
        <translation>«%1» не ключ: ключи пишутся строчными буквами, без пробелов (%2)</translation>
    </message>
    <message>
        <source>unknown key &quot;%1&quot; is ignored</source>
        <translation>неизвестный ключ «%1» пропускается</translation>
    </message>
    <message>
        <source>baud &quot;%1&quot; is not a number: taken as 0, which the port refuses, so the exchange fails</source>
        <translation>baud «%1» не число: берётся 0, порт её не примет, и обмен не состоится</translation>
    </message>
    <message>
        <source>baud %1: the port refuses it, so the exchange fails</source>
        <translation>baud %1: порт её не примет, и обмен не состоится</translation>
    </message>
    <message>
        <source>baud %1 is not a speed that standard lines use</source>
        <translation>baud %1 — нестандартная скорость линии</translation>
    </message>
    <message>
        <source>adr &quot;%1&quot; is not a number: address 0 is used</source>
        <translation>adr «%1» не число: используется адрес 0</translation>
    </message>
    <message>
        <source>adr %1 is outside 0-255: only its low 8 bits are sent, so it talks to %2</source>
        <translation>adr %1 вне 0–255: передаются только младшие 8 бит, запрос уйдёт адресу %2</translation>
    </message>
    <message>
        <source>parity &quot;%1&quot; is not none, even, odd, mark or space: ignored</source>
        <translation>parity «%1» не none, even, odd, mark или space: пропускается</translation>
    </message>
    <message>
        <source>stop &quot;%1&quot; is not 1 or 2: ignored</source>
        <translation>stop «%1» не 1 и не 2: пропускается</translation>
    </message>
    <message>
        <source>data &quot;%1&quot; is not 5, 6, 7 or 8: ignored</source>
        <translation>data «%1» не 5, 6, 7 или 8: пропускается</translation>
    </message>
    <message>
        <source>timeout &quot;%1&quot; is not a number of milliseconds: ignored</source>
        <translation>timeout «%1» не число миллисекунд: пропускается</translation>
    </message>
    <message>
        <source>timeout %1 is more than a day: %2 ms is used</source>
        <translation>timeout %1 больше суток: используется %2 мс</translation>
    </message>
    <message>
        <source>timeout %1 is negative: ignored</source>
        <translation>timeout %1 отрицательный: пропускается</translation>
    </message>
    <message>
        <source>&quot;%1&quot; holds a line break (shown as ↵), which is part of the item</source>
        <translation>«%1» содержит перевод строки (показан как ↵), и он входит в элемент</translation>
    </message>
    <message>
        <source>&quot;%1&quot; holds a right-to-left override (U+202E), which turns the text after it around on screen</source>
        <translation>«%1» содержит переключатель письма справа налево (U+202E): текст после него на экране читается задом наперёд</translation>
    </message>
    <message>
        <source>&quot;%1&quot; holds a bidirectional control (%2), which changes the order the text shows in</source>
        <translation>«%1» содержит знак направления письма (%2): он меняет порядок, в котором показан текст</translation>
    </message>
    <message>
        <source>&quot;%1&quot; holds a zero-width character (%2), which is part of the item but cannot be seen</source>
        <translation>«%1» содержит символ нулевой ширины (%2): он входит в элемент, но его не видно</translation>
    </message>
    <message>
        <source>&quot;%1&quot; holds a control character (%2), which is part of the item</source>
        <translation>«%1» содержит управляющий символ (%2), и он входит в элемент</translation>
    </message>
</context>
<context>
    <name>DeviceHealth</name>
    <message>
        <source>Answered by address %1</source>
        <translation>Ответил адрес %1</translation>
    </message>
</context>
<context>
    <name>ExchangeError</name>
    <message>
        <source>No reply from the device</source>
        <translation>Нет ответа от устройства</translation>
    </message>
    <message>
        <source>The reply failed its checksum</source>
        <translation>Ответ не прошёл проверку контрольной суммы</translation>
    </message>
    <message>
        <source>Connection closed by %1 without a reply</source>
        <translation>%1 закрыл соединение, не ответив</translation>
    </message>
    <message>
        <source>Cannot open %1: No such port</source>
        <translation>Не удаётся открыть %1: нет такого порта</translation>
    </message>
    <message>
        <source>Cannot open %1: Permission denied (is the user in the dialout group?)</source>
        <translation>Не удаётся открыть %1: доступ запрещён (состоит ли пользователь в группе dialout?)</translation>
    </message>
    <message>
        <source>Cannot open %1: Permission denied</source>
        <translation>Не удаётся открыть %1: доступ запрещён</translation>
    </message>
    <message>
        <source>Cannot open %1: the port is in use by another program</source>
        <translation>Не удаётся открыть %1: порт занят другой программой</translation>
    </message>
    <message>
        <source>Cannot open %1: %2</source>
        <translation>Не удаётся открыть %1: %2</translation>
    </message>
    <message>
        <source>Connection refused by %1</source>
        <translation>%1 отказал в соединении</translation>
    </message>
    <message>
        <source>Host not found: %1</source>
        <translation>Хост не найден: %1</translation>
    </message>
    <message>
        <source>No connection to %1 in time</source>
        <translation>Нет соединения с %1 за отведённое время</translation>
    </message>
    <message>
        <source>Cannot connect to %1: %2</source>
        <translation>Не удаётся соединиться с %1: %2</translation>
    </message>
    <message>
        <source>Cannot set %1 to no parity: %2</source>
        <translation>Не удаётся отключить контроль чётности на %1: %2</translation>
    </message>
    <message>
        <source>Cannot set %1 to even parity: %2</source>
        <translation>Не удаётся установить на %1 контроль по чётности: %2</translation>
    </message>
    <message>
        <source>Cannot set %1 to odd parity: %2</source>
        <translation>Не удаётся установить на %1 контроль по нечётности: %2</translation>
    </message>
    <message>
        <source>Cannot set %1 to mark parity: %2</source>
        <translation>Не удаётся установить на %1 бит чётности «mark» (всегда 1): %2</translation>
    </message>
    <message>
        <source>Cannot set %1 to space parity: %2</source>
        <translation>Не удаётся установить на %1 бит чётности «space» (всегда 0): %2</translation>
    </message>
    <message>
        <source>Cannot set the parity of %1: %2</source>
        <translation>Не удаётся установить чётность на %1: %2</translation>
    </message>
    <message>
        <source>Cannot set %1 to one stop bit: %2</source>
        <translation>Не удаётся установить на %1 один стоповый бит: %2</translation>
    </message>
    <message>
        <source>Cannot set %1 to two stop bits: %2</source>
        <translation>Не удаётся установить на %1 два стоповых бита: %2</translation>
    </message>
    <message>
        <source>Cannot set the stop bits of %1: %2</source>
        <translation>Не удаётся установить стоповые биты на %1: %2</translation>
    </message>
    <message>
        <source>Cannot set %1 to %2 baud: %3</source>
        <translation>Не удаётся установить на %1 скорость %2 бод: %3</translation>
    </message>
    <message>
        <source>Cannot set %1 to %2 data bits: %3</source>
        <translation>Не удаётся установить на %1 число бит данных %2: %3</translation>
    </message>
    <message>
        <source>Cannot turn flow control off on %1: %2</source>
        <translation>Не удаётся отключить управление потоком на %1: %2</translation>
    </message>
    <message>
        <source>Cannot write to %1: %2</source>
        <translation>Не удаётся записать в %1: %2</translation>
    </message>
    <message>
        <source>Lost %1: the line hung up</source>
        <translation>Потеряна связь с %1: линия оборвана</translation>
    </message>
    <message>
        <source>Lost %1: %2</source>
        <translation>Потеряна связь с %1: %2</translation>
    </message>
    <message>
        <source>No device given</source>
        <translation>Устройство не указано</translation>
    </message>
    <message>
        <source>No host given: %1</source>
        <translation>Не указан хост: %1</translation>
    </message>
    <message>
        <source>The reply was only the request&apos;s own bytes: an empty page, or the echo of a silent device</source>
        <translation>Ответ — только байты самого запроса: пустая страница или эхо молчащего устройства</translation>
    </message>
    <message>
        <source>The reply is longer than 16,383 bytes</source>
        <translation>Ответ длиннее 16 383 байт</translation>
    </message>
    <message>
        <source>Reply still coming after %1 ms</source>
        <translation>Ответ всё ещё идёт через %1 мс</translation>
    </message>
    <message>
        <source>Opening %1 took longer than %2 ms</source>
        <translation>Открытие %1 длилось дольше %2 мс</translation>
    </message>
    <message>
        <source>the request did not leave within %1 ms</source>
        <translation>запрос не ушёл за %1 мс</translation>
    </message>
    <message>
        <source>The port %1 does not respond (its driver did not return within %2 s)</source>
        <translation>Порт %1 не отвечает (его драйвер не вернул управление за %2 с)</translation>
    </message>
</context>
<context>
    <name>LineTile</name>
    <message>
        <source>Click to show this device in the main window</source>
        <translation>Щёлкните, чтобы показать это устройство в главном окне</translation>
    </message>
    <message>
        <source>not asked yet</source>
        <translation>ещё не опрошено</translation>
    </message>
    <message>
        <source>answering</source>
        <translation>отвечает</translation>
    </message>
    <message>
        <source>slow</source>
        <translation>медленно</translation>
    </message>
    <message>
        <source>failing</source>
        <translation>сбои</translation>
    </message>
    <message>
        <source>lost</source>
        <translation>потеряно</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 с</translation>
    </message>
    <message>
        <source>%1 min</source>
        <translation>%1 мин</translation>
    </message>
    <message>
        <source>%1 h</source>
        <translation>%1 ч</translation>
    </message>
    <message>
        <source>%1 d</source>
        <translation>%1 сут</translation>
    </message>
    <message>
        <source>Address %1</source>
        <translation>Адрес %1</translation>
    </message>
    <message>
        <source>Address %1 · %2</source>
        <translation>Адрес %1 · %2</translation>
    </message>
    <message>
        <source>page %1 ago</source>
        <translation>страница %1 назад</translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation>%1 мс</translation>
    </message>
    <message>
        <source>median %1 ms, p95 %2 ms</source>
        <translation>медиана %1 мс, p95 %2 мс</translation>
    </message>
    <message>
        <source>%1 pages, %2 failed</source>
        <translation>страниц: %1, сбоев: %2</translation>
    </message>
    <message>
        <source>Last failure: %1</source>
        <translation>Последний сбой: %1</translation>
    </message>
    <message>
        <source>no page yet</source>
        <translation>страницы ещё нет</translation>
    </message>
    <message>
        <source>Show in the main window</source>
        <translation>Показать в главном окне</translation>
    </message>
    <message>
        <source>Name…</source>
        <translation>Имя…</translation>
    </message>
</context>
<context>
    <name>LineView</name>
    <message>
        <source>Line</source>
        <translation>Линия</translation>
    </message>
    <message>
        <source>&amp;Addresses:</source>
        <translation>&amp;Адреса:</translation>
    </message>
    <message>
        <source>e.g. 1, 5, 7-9</source>
        <translation>например, 1, 5, 7-9</translation>
    </message>
    <message>
        <source>The devices of this line to watch: addresses and ranges from 0 to 255. Enter applies.</source>
        <translation>Устройства этой линии для наблюдения: адреса и диапазоны от 0 до 255. Enter применяет.</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>Поиск</translation>
    </message>
    <message>
        <source>Ask every address from %1 to %2 once and list those that answer (Esc stops)</source>
        <translation>Опросить по разу каждый адрес от %1 до %2 и перечислить ответившие (Esc останавливает)</translation>
    </message>
    <message>
        <source>Line %1</source>
        <translation>Линия %1</translation>
    </message>
    <message>
        <source>Address %1 is lost: no page for %2</source>
        <translation>Адрес %1 потерян: нет страницы %2</translation>
    </message>
    <message>
        <source>Address %1 is back after %2</source>
        <translation>Адрес %1 снова отвечает через %2</translation>
    </message>
    <message>
        <source>List the addresses to watch, or press Scan</source>
        <translation>Перечислите адреса для наблюдения или нажмите «Поиск»</translation>
    </message>
    <message>
        <source>Addresses: %1</source>
        <translation>Адреса: %1</translation>
    </message>
    <message>
        <source>The addresses could not be remembered: the settings file cannot be written</source>
        <translation>Адреса не запомнены: файл настроек не записывается</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Стоп</translation>
    </message>
    <message>
        <source>Scanning: address %1 of %2… (Esc stops)</source>
        <translation>Поиск: адрес %1 из %2… (Esc останавливает)</translation>
    </message>
    <message>
        <source>Scan stopped at address %1: no device answered before it</source>
        <translation>Поиск остановлен на адресе %1: до него не ответило ни одно устройство</translation>
    </message>
    <message>
        <source>Scan: no device answered</source>
        <translation>Поиск: ни одно устройство не ответило</translation>
    </message>
    <message>
        <source>Scan stopped at address %1: 1 device answered before it</source>
        <translation>Поиск остановлен на адресе %1: до него ответило 1 устройство</translation>
    </message>
    <message>
        <source>Scan: 1 device answered</source>
        <translation>Поиск: ответило 1 устройство</translation>
    </message>
    <message numerus="yes">
        <source>Scan stopped at address %1: %n devices answered before it</source>
        <translation>
            <numerusform>Поиск остановлен на адресе %1: до него ответило %n устройство</numerusform>
            <numerusform>Поиск остановлен на адресе %1: до него ответили %n устройства</numerusform>
            <numerusform>Поиск остановлен на адресе %1: до него ответили %n устройств</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Scan: %n devices answered</source>
        <translation>
            <numerusform>Поиск: ответило %n устройство</numerusform>
            <numerusform>Поиск: ответили %n устройства</numerusform>
            <numerusform>Поиск: ответили %n устройств</numerusform>
        </translation>
    </message>
    <message>
        <source>Scan stopped: %1</source>
        <translation>Поиск остановлен: %1</translation>
    </message>
    <message>
        <source>Name the device</source>
        <translation>Имя устройства</translation>
    </message>
    <message>
        <source>A name for address %1 (empty: none):</source>
        <translation>Имя для адреса %1 (пусто — без имени):</translation>
    </message>
    <message>
        <source>The name could not be remembered: the settings file cannot be written</source>
        <translation>Имя не запомнено: файл настроек не записывается</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Quilvex</source>
        <translation>Quilvex</translation>
    </message>
    <message>
        <source>&lt;!DOCTYPE HTML PUBLIC &quot;-//W3C//DTD HTML 4.0//EN&quot; &quot;http://www.w3.org/TR/REC-html40/strict.dtd&quot;&gt;
&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;style type=&quot;text/css&quot;&gt;
p, li { white-space: pre-wrap; }
&lt;/style&gt;&lt;/head&gt;&lt;body style=&quot; font-family:&apos;Courier New&apos;,&apos;Courier New&apos;; font-size:14pt; font-weight:600; font-style:normal;&quot;&gt;
&lt;p align=&quot;center&quot; style=&quot; margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;&lt;span style=&quot; font-family:&apos;Courier New&apos;,&apos;Liberation Mono&apos;;&quot;&gt;&lt;br /&gt;&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;!DOCTYPE HTML PUBLIC &quot;-//W3C//DTD HTML 4.0//EN&quot; &quot;http://www.w3.org/TR/REC-html40/strict.dtd&quot;&gt;
&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;style type=&quot;text/css&quot;&gt;
p, li { white-space: pre-wrap; }
&lt;/style&gt;&lt;/head&gt;&lt;body style=&quot; font-family:&apos;Courier New&apos;,&apos;Courier New&apos;; font-size:14pt; font-weight:600; font-style:normal;&quot;&gt;
&lt;p align=&quot;center&quot; style=&quot; margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;&lt;span style=&quot; font-family:&apos;Courier New&apos;,&apos;Liberation Mono&apos;;&quot;&gt;&lt;br /&gt;&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Previous page (PgUp)</source>
        <translation>Предыдущая страница (PgUp)</translation>
    </message>
    <message>
        <source>&lt;</source>
        <translation>&lt;</translation>
    </message>
    <message>
        <source>Next page (PgDn)</source>
        <translation>Следующая страница (PgDn)</translation>
    </message>
    <message>
        <source>&gt;</source>
        <translation>&gt;</translation>
    </message>
    <message>
        <source>Refresh (F5)</source>
        <translation>Обновить (F5)</translation>
    </message>
    <message>
        <source>&lt;&gt;</source>
        <translation>&lt;&gt;</translation>
    </message>
    <message>
        <source>When the page shown last came from the device, and how many exchanges in a row have failed since</source>
        <translation>Когда показанная страница пришла от устройства и сколько обменов подряд с тех пор не удалось</translation>
    </message>
    <message>
        <source>Live</source>
        <translation>Опрос</translation>
    </message>
    <message>
        <source>Live view: refresh the page an interval after each exchange (F6)</source>
        <translation>Опрос: обновлять страницу через заданный интервал после каждого обмена (F6)</translation>
    </message>
    <message>
        <source>Every %1 s</source>
        <translation>Каждые %1 с</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>Отменено</translation>
    </message>
    <message numerus="yes">
        <source>Receiving… %1 bytes</source>
        <translation>
            <numerusform>Приём… %1 байт</numerusform>
            <numerusform>Приём… %1 байта</numerusform>
            <numerusform>Приём… %1 байт</numerusform>
        </translation>
    </message>
    <message>
        <source>Updated %1</source>
        <translation>Обновлено в %1</translation>
    </message>
    <message numerus="yes">
        <source>%n failed</source>
        <translation>
            <numerusform>%n сбой</numerusform>
            <numerusform>%n сбоя</numerusform>
            <numerusform>%n сбоев</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n failed · %1</source>
        <translation>
            <numerusform>%n сбой · %1</numerusform>
            <numerusform>%n сбоя · %1</numerusform>
            <numerusform>%n сбоев · %1</numerusform>
        </translation>
    </message>
    <message>
        <source>Live %1 s</source>
        <translation>Опрос %1 с</translation>
    </message>
    <message>
        <source>The live interval in the settings, %1, is not from 100 ms to 24 h: 1 s is used</source>
        <translation>Интервал опроса в настройках, %1, не от 100 мс до 24 ч: используется 1 с</translation>
    </message>
    <message>
        <source>Press F5 or &lt;&gt; to ask the device for its page</source>
        <translation>Нажмите F5 или &lt;&gt;, чтобы запросить страницу</translation>
    </message>
    <message>
        <source>Connecting to %1…</source>
        <translation>Подключение к %1…</translation>
    </message>
    <message>
        <source>Waiting for the reply… %1 s</source>
        <translation>Ожидание ответа… %1 с</translation>
    </message>
    <message>
        <source>Settings cannot be saved in %1</source>
        <translation>Не удаётся сохранить настройки в %1</translation>
    </message>
    <message>
        <source>Page of another string</source>
        <translation>Страница другой строки</translation>
    </message>
    <message>
        <source>other string</source>
        <translation>другая строка</translation>
    </message>
    <message>
        <source>Page of another string · %1</source>
        <translation>Страница другой строки · %1</translation>
    </message>
    <message>
        <source>Record exchanges…</source>
        <translation>Записывать обмены…</translation>
    </message>
    <message>
        <source>Record Exchanges</source>
        <translation>Запись обменов</translation>
    </message>
    <message>
        <source>Recordings (*.jsonl);;All files (*)</source>
        <translation>Записи (*.jsonl);;Все файлы (*)</translation>
    </message>
    <message>
        <source>Busy: the press was not sent</source>
        <translation>Занято: нажатие не отправлено</translation>
    </message>
    <message>
        <source>Waiting for the reply…</source>
        <translation>Ожидание ответа…</translation>
    </message>
    <message>
        <source>Cannot record to %1: not a regular file</source>
        <translation>Нельзя записывать в %1: это не обычный файл</translation>
    </message>
    <message>
        <source>Recording to %1</source>
        <translation>Запись в %1</translation>
    </message>
    <message>
        <source>Recording stopped: 1 exchange in %1</source>
        <translation>Запись остановлена: 1 обмен в %1</translation>
    </message>
    <message numerus="yes">
        <source>Recording stopped: %n exchanges in %1</source>
        <translation>
            <numerusform>Запись остановлена: %n обмен в %1</numerusform>
            <numerusform>Запись остановлена: %n обмена в %1</numerusform>
            <numerusform>Запись остановлена: %n обменов в %1</numerusform>
        </translation>
    </message>
    <message>
        <source>● REC %1</source>
        <translation>● ЗАП %1</translation>
    </message>
    <message>
        <source>Recording to %1; F9 stops</source>
        <translation>Запись в %1; F9 останавливает</translation>
    </message>
    <message>
        <source>REC stopped</source>
        <translation>ЗАП остановлена</translation>
    </message>
    <message>
        <source>%1
Click to dismiss; F9 starts a new recording</source>
        <translation>%1
Щелчок убирает отметку; F9 начинает новую запись</translation>
    </message>
    <message>
        <source>An earlier page is shown: Alt+Right steps forward, F5 asks for the page</source>
        <translation>Показана более ранняя страница: Alt+Вправо — шаг вперёд, F5 запрашивает страницу</translation>
    </message>
    <message numerus="yes">
        <source>live: %n failed</source>
        <translation>
            <numerusform>опрос: %n сбой</numerusform>
            <numerusform>опрос: %n сбоя</numerusform>
            <numerusform>опрос: %n сбоев</numerusform>
        </translation>
    </message>
    <message>
        <source>Line view…</source>
        <translation>Обзор линии…</translation>
    </message>
    <message>
        <source>Waiting for the line: address %1…</source>
        <translation>Ожидание линии: адрес %1…</translation>
    </message>
    <message>
        <source>Waiting for the line…</source>
        <translation>Ожидание линии…</translation>
    </message>
    <message>
        <source>Line view&apos;s page · %1</source>
        <translation>Страница из обзора линии · %1</translation>
    </message>
</context>
<context>
    <name>PageActions</name>
    <message>
        <source>Save…</source>
        <translation>Сохранить…</translation>
    </message>
    <message>
        <source>Copy page</source>
        <translation>Копировать страницу</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Назад</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>Вперёд</translation>
    </message>
    <message>
        <source>Cannot save %1: %2</source>
        <translation>Не удаётся сохранить %1: %2</translation>
    </message>
    <message>
        <source>Saved %1</source>
        <translation>Сохранено: %1</translation>
    </message>
    <message>
        <source>HTML page (*.html *.htm)</source>
        <translation>Страница HTML (*.html *.htm)</translation>
    </message>
    <message>
        <source>Text (*.txt)</source>
        <translation>Текст (*.txt)</translation>
    </message>
    <message>
        <source>Picture (*.png)</source>
        <translation>Изображение (*.png)</translation>
    </message>
    <message>
        <source>Save the page</source>
        <translation>Сохранить страницу</translation>
    </message>
    <message>
        <source>Oldest of %1 · %2</source>
        <translation>Самая старая из %1 · %2</translation>
    </message>
    <message>
        <source>%1 back of %2 · %3</source>
        <translation>%1 назад из %2 · %3</translation>
    </message>
    <message>
        <source>Oldest</source>
        <translation>Самая старая</translation>
    </message>
    <message>
        <source>%1 back</source>
        <translation>%1 назад</translation>
    </message>
</context>
<context>
    <name>Protocol</name>
    <message>
        <source>The reply&apos;s header names address %1</source>
        <translation>Заголовок ответа называет адрес %1</translation>
    </message>
    <message>
        <source>The reply&apos;s header names command 0x%1</source>
        <translation>Заголовок ответа называет команду 0x%1</translation>
    </message>
    <message>
        <source>The reply&apos;s header names sub-command 0x%1</source>
        <translation>Заголовок ответа называет подкоманду 0x%1</translation>
    </message>
</context>
<context>
    <name>RecordingWriter</name>
    <message>
        <source>the file is not a Quilvex recording</source>
        <translation>файл не является записью Quilvex</translation>
    </message>
    <message>
        <source>the recording is of a newer format (version %1)</source>
        <translation>запись в более новом формате (версия %1)</translation>
    </message>
    <message>
        <source>the recording is of format version %1; record into a new file</source>
        <translation>запись в формате версии %1; записывайте в новый файл</translation>
    </message>
    <message>
        <source>nobody reads %1</source>
        <translation>%1 никто не читает</translation>
    </message>
    <message>
        <source>Cannot record to %1: %2</source>
        <translation>Не удаётся записывать в %1: %2</translation>
    </message>
    <message>
        <source>nothing could be written</source>
        <translation>ничего не удалось записать</translation>
    </message>
    <message>
        <source>Recording stopped: %1: %2</source>
        <translation>Запись остановлена: %1: %2</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Shows the pages of a field device, over a serial line or TCP.</source>
        <translation>Показывает страницы полевого устройства по последовательной линии или TCP.</translation>
    </message>
    <message>
        <source>Start with this connection string, e.g. &quot;%1&quot;.</source>
        <translation>Начать с этой строкой соединения, например «%1».</translation>
    </message>
    <message>
        <source>Start with live view on (--live or --live=MS: the page is refreshed MS milliseconds after each exchange; default the remembered interval).</source>
        <translation>Начать с включённым опросом (--live или --live=MS: страница обновляется через MS миллисекунд после каждого обмена; по умолчанию — запомненный интервал).</translation>
    </message>
    <message>
        <source>Write every frame to stderr, with the time.</source>
        <translation>Писать каждый кадр в stderr со временем.</translation>
    </message>
    <message>
        <source>Displays version information.</source>
        <translation>Показать сведения о версии.</translation>
    </message>
    <message>
        <source>Unexpected argument &quot;%1&quot;</source>
        <translation>Лишний аргумент «%1»</translation>
    </message>
    <message>
        <source>--live takes milliseconds, e.g. --live 500</source>
        <translation>--live принимает миллисекунды, например --live 500</translation>
    </message>
    <message>
        <source>--live %1: the interval is from %2 to %3 milliseconds (0.1 s to 24 h)</source>
        <translation>--live %1: интервал от %2 до %3 мс (от 0,1 с до 24 ч)</translation>
    </message>
    <message>
        <source>Open the line view too, watching these addresses of the line, e.g. &quot;1-8&quot; (&quot;&quot;: those remembered for it).</source>
        <translation>Открыть и обзор линии с этими адресами, например "1-8" ("": запомненные для неё).</translation>
    </message>
    <message>
        <source>--line: %1</source>
        <translation>--line: %1</translation>
    </message>
</context>
</TS>
