<?xml version="1.0" encoding="UTF-8"?>
<!-- Original chain of a CFDI 3.3.
     The authority's stylesheet is installed under sat/ beside this file. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="sat/www.sat.gob.mx/sitio_internet/cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt"/>
</xsl:stylesheet>
